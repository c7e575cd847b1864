// Browser tests of the panel's page against a mock window.panel.api.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startStaticServer, launch, openPanel, helpers, UI_DIR } from './harness.mjs';
import { SIGNALS, signal } from './fixtures.mjs';

let browser;
const servers = [];
const reached = new Set();

before(async () => {
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await Promise.all(servers.map((s) => s.close()));
});

// Each test gets its own origin, so localStorage never leaks from one test into another.
async function panel(opts = {}) {
  const server = await startStaticServer();
  servers.push(server);
  const p = await openPanel(browser.context, server, opts);
  p.server = server;
  p.record = async () => {
    for (const c of await p.page.evaluate(() => window.__calls)) reached.add(c.op);
  };
  const close = async () => {
    await p.record();
    assert.deepEqual(p.errors, [], 'the page logged no script errors');
    await p.page.close();
  };
  p.done = close;
  return p;
}

const text = (loc) => loc.innerText();

test('boots when panel-ready comes later and when the API is already there', async () => {
  for (const early of [false, true]) {
    const p = await panel({ early });
    await p.page.waitForSelector('#conn.conn-ok');
    assert.equal((await p.calls('load_config')).length, 1, `load_config once (early=${early})`);
    assert.ok((await p.calls('pop_pending_notify_action')).length >= 1);
    assert.match(await p.page.locator('#conn').innerText(), /Подключено/);
    assert.match(await p.page.locator('#version-line').innerText(), /2\.9\.22/);
    await p.done();
  }
  // Without a host the page waits and calls nothing.
  const server = await startStaticServer();
  servers.push(server);
  const page = await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('#boot');
  assert.equal(await page.locator('.nav-item').count(), 0);
  await page.close();
});

test('overview shows health, status and recent events, and a failed status', async () => {
  const p = await panel();
  const sec = p.page.locator('#section-overview');
  await sec.getByText('Новый сигнал #1003 SOLUSDT SHORT').waitFor();
  assert.match(await text(sec.locator('.grid-4')), /14/);
  assert.match(await text(sec.locator('#overview-health')), /3\.8\.2/);
  await p.screenshot('overview');
  await p.setFixture('status', { ok: false, error: 'HTTPConnectionPool: Read timed out' });
  await sec.getByRole('button', { name: '↻ Обновить' }).click();
  await sec.locator('#overview-status .msg-error').getByText('Read timed out').waitFor();
  await p.done();
});

test('signals: period and limit, filter, tracking switch, detail with chart and live state', async () => {
  const p = await panel({ options: { liveMs: 250, healthMs: 300 } });
  const sec = await p.section('signals');
  await sec.locator('tbody tr').nth(2).waitFor();
  assert.deepEqual((await p.calls('signals')).at(-1).args, [168, 200]);
  await sec.locator('#signals-hours').selectOption('24');
  await p.page.waitForFunction(() => window.__calls.some((c) => c.op === 'signals' && c.args[0] === 24 && c.args[1] === 200));
  // The filter draws after a pause in the typing; Enter draws at once.
  await sec.getByLabel('Фильтр сигналов').fill('eth');
  await sec.getByLabel('Фильтр сигналов').press('Enter');
  assert.equal(await sec.locator('tbody tr').count(), 1);
  await sec.getByLabel('Фильтр сигналов').fill('');
  await sec.getByLabel('Фильтр сигналов').press('Enter');

  // Tracking switch: success sends the id as text; a failure puts the switch back and says why.
  await sec.getByRole('switch', { name: 'Трекинг ETHUSDT' }).check({ force: true });
  await p.waitForCall('set_tracking');
  assert.deepEqual((await p.calls('set_tracking'))[0].args, ['1002', true]);
  await p.setFixture('set_tracking', { ok: false, error: 'HTTP error 404 NOT FOUND for http://127.0.0.1:8765/api/tracking/1001' });
  const btc = sec.getByRole('switch', { name: 'Трекинг BTCUSDT' });
  await btc.click({ force: true });
  await p.page.locator('.toast-error').getByText('Трекинг BTCUSDT: Сервер не знает этой операции (404)', { exact: false }).waitFor();
  assert.equal(await btc.isChecked(), false);
  await p.screenshot('signals');

  // Detail: keyboard opens it, time-frames reload the chart, live state refreshes, Esc closes.
  await sec.locator('tbody tr').first().focus();
  await p.page.keyboard.press('Enter');
  const drawer = p.page.locator('#drawer');
  await drawer.getByText('SOLUSDT · #1003').waitFor();
  await p.waitForCall('tracking_chart');
  assert.deepEqual((await p.calls('tracking_chart'))[0].args, ['1003', '1m']);
  assert.deepEqual((await p.calls('tracking_detail'))[0].args, ['1003']);
  await drawer.getByRole('tab', { name: '15м' }).click();
  await p.page.waitForFunction(() => window.__calls.some((c) => c.op === 'tracking_chart' && c.args[1] === '15m'));
  await p.waitForCall('tracking_live', 3);
  await drawer.getByText('+1,37%').waitFor();
  if (fs.existsSync(path.join(UI_DIR, 'vendor/lightweight-charts.standalone.production.mjs'))) {
    await drawer.locator('.chart-box canvas').first().waitFor();
  }
  await p.screenshot('signal-detail');
  await p.page.keyboard.press('Escape');
  await drawer.waitFor({ state: 'hidden' });
  const liveCalls = (await p.calls('tracking_live')).length;
  // Three more connection checks (every 300 ms): a live refresh every 250 ms would have run.
  await p.waitForTicks(300, 3);
  assert.equal((await p.calls('tracking_live')).length, liveCalls, 'live refresh stops when the detail closes');
  await p.done();
});

test('a chart without the vendor library falls back to a plain chart that says so', async () => {
  const server = await startStaticServer();
  servers.push(server);
  server.state.blockVendor = true;
  const p = await openPanel(browser.context, server);
  const sec = await p.section('tracking');
  await sec.locator('tbody tr').first().click();
  await p.page.locator('#drawer .chart-note[data-fallback]').waitFor();
  assert.ok(await p.page.locator('#drawer .chart-box svg rect').count() > 10);
  for (const c of await p.calls()) reached.add(c.op);
  await p.page.close();
});

test('tracking lists tracked signals and opens the same detail', async () => {
  const p = await panel();
  const sec = await p.section('tracking');
  await sec.getByText('+1,34%').waitFor();
  await p.screenshot('tracking');
  await sec.locator('tbody tr').first().click();
  await p.page.locator('#drawer').getByText('SOLUSDT · #1003').waitFor();
  await p.page.locator('#drawer').getByRole('button', { name: 'Закрыть (Esc)' }).click();
  await p.done();
});

test('ban list: add with a reason, validation, failure text, remove after confirmation', async () => {
  const p = await panel();
  const sec = await p.section('bans');
  await sec.getByText('LUNAUSDT').waitFor();
  await sec.getByRole('button', { name: 'Добавить в бан-лист' }).click();
  await sec.getByText('Укажите символ').waitFor();
  assert.equal((await p.calls('add_ban')).length, 0);

  await sec.locator('#ban-symbol').fill('dogeusdt');
  await sec.locator('#ban-reason').fill('Шум');
  await sec.getByRole('button', { name: 'Добавить в бан-лист' }).click();
  await p.waitForCall('add_ban');
  assert.deepEqual((await p.calls('add_ban'))[0].args, ['DOGEUSDT', 'Шум']);

  await p.setFixture('add_ban', { ok: false, error: '400 Client Error: BAD REQUEST' });
  await sec.locator('#ban-symbol').fill('XRPUSDT');
  await sec.getByRole('button', { name: 'Добавить в бан-лист' }).click();
  await sec.locator('.msg-error').getByText('400 Client Error: BAD REQUEST').waitFor();

  // Cancelling the confirmation removes nothing; confirming removes the symbol.
  await sec.getByRole('button', { name: 'Убрать LUNAUSDT из бан-листа' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Отмена' }).click();
  assert.equal((await p.calls('remove_ban')).length, 0);
  await sec.getByRole('button', { name: 'Убрать LUNAUSDT из бан-листа' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Убрать' }).click();
  await p.waitForCall('remove_ban');
  assert.deepEqual((await p.calls('remove_ban'))[0].args, ['LUNAUSDT']);
  await p.screenshot('bans');
  await p.done();
});

test('bot settings: validation blocks a bad value; a save sends form and raw keys together', async () => {
  const p = await panel();
  const sec = await p.section('bot-settings');
  const interval = sec.locator('#bs-scan_interval_sec');
  await interval.waitFor();
  assert.equal(await interval.inputValue(), '30');

  for (const [value, error] of [['abc', 'Не число'], ['2', 'Не меньше 5'], ['7.5', 'Нужно целое число']]) {
    await interval.fill(value);
    await sec.getByRole('button', { name: 'Сохранить' }).click();
    await sec.getByText(error).waitFor();
  }
  await interval.fill('45');
  await sec.locator('#bs-timeframes').fill('5m, 2x');
  await sec.getByRole('button', { name: 'Сохранить' }).click();
  await sec.getByText('Неверный таймфрейм: 2x').waitFor();
  await sec.locator('#bs-timeframes').fill('5m, 1h');
  await sec.locator('#settings-raw').fill('{"risk": {"max_leverage": 5}, "new_key": [1, 2]');
  await sec.getByRole('button', { name: 'Сохранить' }).click();
  await sec.getByText(/Ошибка JSON/).waitFor();
  assert.equal((await p.calls('update_settings')).length, 0, 'nothing is sent while a field is wrong');

  await sec.locator('#settings-raw').fill('{"risk": {"max_leverage": 5}, "new_key": [1, 2]}');
  await sec.getByRole('button', { name: 'Сохранить' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Сохранить' }).click();
  await p.waitForCall('update_settings');
  const [payload] = (await p.calls('update_settings'))[0].args;
  assert.equal(payload.scan_interval_sec, 45);
  assert.deepEqual(payload.timeframes, ['5m', '1h']);
  assert.deepEqual(payload.take_profit_pct, [1.5, 3, 5]);
  assert.deepEqual(payload.risk, { max_leverage: 5 });
  assert.deepEqual(payload.new_key, [1, 2]);
  assert.equal(payload.scanner_enabled, true);
  await sec.locator('.msg-ok').getByText('Настройки сохранены').waitFor();

  await p.setFixture('update_settings', { ok: false, error: 'HTTP error 400 Bad Request for http://127.0.0.1:8765/api/settings' });
  await interval.fill('50');
  await sec.getByRole('button', { name: 'Сохранить' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Сохранить' }).click();
  await sec.locator('.msg-error').getByText('Не сохранено: Сервер отклонил запрос (400).').waitFor();
  await sec.locator('.msg-error .msg-details').getByText('HTTP error 400 Bad Request').waitFor();
  await p.screenshot('bot-settings');
  await p.done();
});

test('logs: line count, search with match count, follow mode', async () => {
  const p = await panel();
  const sec = await p.section('logs');
  await sec.locator('.log-view').getByText('rate limit').waitFor();
  assert.deepEqual((await p.calls('logs'))[0].args, [250]);
  await sec.locator('#logs-lines').selectOption('1000');
  await p.page.waitForFunction(() => window.__calls.some((c) => c.op === 'logs' && c.args[0] === 1000));
  await sec.locator('#logs-search').fill('signal');
  await sec.getByText('1 / 2').waitFor();
  await sec.locator('#logs-search').press('Enter');
  await sec.getByText('2 / 2').waitFor();
  assert.equal(await sec.locator('mark').count(), 2);
  await p.screenshot('logs');

  const before = (await p.calls('logs')).length;
  await sec.getByRole('switch', { name: 'Следить' }).check({ force: true });
  await p.waitForCall('logs', before + 3);
  await sec.getByRole('switch', { name: 'Следить' }).uncheck({ force: true });
  await p.done();
});

test('deploy: manifest, files sent with their paths while the time runs, restart after confirmation', async () => {
  const p = await panel();
  const sec = await p.section('deploy');
  await sec.getByText('bot/main.py').waitFor();
  await sec.locator('#deploy-folder').fill('bot');
  await sec.locator('#deploy-files').setInputFiles([{ name: 'new.py', mimeType: 'text/x-python', buffer: Buffer.from('print(1)\n') },
    { name: 'notes.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') }]);
  await sec.getByRole('button', { name: 'Отправить на сервер' }).click();
  await sec.getByText(/notes\.exe: Тип не из списка/).first().waitFor();
  await sec.getByRole('button', { name: 'Убрать notes.exe' }).click();
  await p.hold('deploy_files');
  await sec.getByRole('button', { name: 'Отправить на сервер' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Отправить' }).click();
  await p.page.locator('#tasks .task').getByText('Деплой').waitFor();
  await p.page.locator('#tasks .task .elapsed').getByText(/^\d+ с$/).waitFor();
  await p.release('deploy_files');
  await sec.locator('.msg-ok').getByText('Нужен перезапуск бота').waitFor();
  const [files] = (await p.calls('deploy_files'))[0].args;
  assert.deepEqual(files, [{ path: 'bot/new.py', content_b64: Buffer.from('print(1)\n').toString('base64'), size: 9 }]);
  assert.equal(await p.page.locator('#tasks .task').count(), 0);

  await sec.getByRole('button', { name: '⟲ Перезапустить бота' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Отмена' }).click();
  assert.equal((await p.calls('restart')).length, 0);
  await sec.getByRole('button', { name: '⟲ Перезапустить бота' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Перезапустить' }).click();
  await sec.getByText('Бот перезапускается').waitFor();
  await p.screenshot('deploy');
  await p.done();
});

test('deploy: a path that is empty or leaves the bot\'s folder, and a file over the size limit, are refused before anything is sent', async () => {
  const p = await panel({ fixtures: {
    deploy_manifest: { ok: true, data: { root: '/opt/korvan-bot', allowed_extensions: ['.py'], max_file_bytes: 16, files: [] }, ms: 5 },
  } });
  const sec = await p.section('deploy');
  await sec.getByText('/opt/korvan-bot').waitFor();
  const small = Buffer.from('print(1)\n');
  const cases = [
    ['empty', 'a.py', small, '  ', 'Укажите путь'],
    ['absolute', 'b.py', small, '/etc/cron.d/b.py', 'Путь должен быть внутри папки бота'],
    ['leading ..', 'c.py', small, '../c.py', 'Путь должен быть внутри папки бота'],
    ['.. inside', 'd.py', small, 'bot/../../etc/d.py', 'Путь должен быть внутри папки бота'],
    ['over the limit', 'e.py', Buffer.alloc(17, 0x23), 'bot/e.py', 'Больше 16 Б'],
    ['fine', 'f.py', small, 'bot/f.py', null],
  ];
  for (const [name, file, buffer, target, refusal] of cases) {
    await sec.locator('#deploy-files').setInputFiles([{ name: file, mimeType: 'text/x-python', buffer }]);
    await sec.getByLabel(`Путь для ${file}`).fill(target);
    await sec.getByRole('button', { name: 'Отправить на сервер' }).click();
    if (refusal) {
      await sec.locator('.msg-error').getByText(`${file}: ${refusal}`).waitFor();
      assert.equal(await p.page.locator('#confirm').isVisible(), false, `${name}: no confirmation for a refused file`);
    } else {
      await p.page.locator('#confirm').getByText('Новые (1):').waitFor();
      await p.page.locator('#confirm').getByRole('button', { name: 'Отмена' }).click();
    }
    await sec.getByRole('button', { name: 'Очистить' }).click();
  }
  assert.equal((await p.calls('deploy_files')).length, 0);
  await p.done();
});

test('Veltrin: sign-ins, profile, refresh, sign-out', async () => {
  const signedIn = { ok: true, data: { host: '127.0.0.1', port: 8765, token: 't', veltrin_session: 'sess', telegram_bot_username: 'korvan_bot', notify_sound_enabled: true, admin_capable: false } };
  const p = await panel();
  const sec = await p.section('veltrin');
  await sec.getByText('Вы не вошли в Veltrin').waitFor();

  await p.setFixture('load_config', signedIn);
  await sec.getByRole('button', { name: 'Войти как гость' }).click();
  await sec.getByText('Подписчик').first().waitFor();
  assert.ok((await p.calls('veltrin_me')).length >= 1);

  await sec.locator('#veltrin-telegram').fill('{"id": 5,');
  await sec.getByRole('button', { name: 'Войти через Telegram' }).click();
  await sec.getByText(/Данные Telegram:/).waitFor();
  assert.equal((await p.calls('veltrin_auth_telegram')).length, 0);
  await sec.locator('#veltrin-telegram').fill('{"id": 5, "hash": "abc"}');
  await sec.getByRole('button', { name: 'Войти через Telegram' }).click();
  await p.waitForCall('veltrin_auth_telegram');
  assert.deepEqual((await p.calls('veltrin_auth_telegram'))[0].args, [{ id: 5, hash: 'abc' }]);

  await p.setFixture('veltrin_auth_site_link', { ok: false, error: 'HTTP error 401 UNAUTHORIZED for http://127.0.0.1:8765/api/veltrin/auth/site-link' });
  await sec.locator('#veltrin-link').fill('  https://site/veltrin/login?t=1 ');
  await sec.getByRole('button', { name: 'Войти по ссылке' }).click();
  await sec.getByText('Вход по ссылке: Сервер не принял вход: ссылка устарела или неверна (401).').waitFor();
  await sec.locator('.msg-details').getByText('HTTP error 401 UNAUTHORIZED').waitFor();
  assert.deepEqual((await p.calls('veltrin_auth_site_link'))[0].args, ['https://site/veltrin/login?t=1']);

  await p.hold('start_site_auth');
  await sec.getByRole('button', { name: 'Войти через сайт в браузере' }).click();
  await p.page.locator('#tasks .task').getByText('до 3 минут').waitFor();
  await p.release('start_site_auth');
  await sec.getByText('Вход выполнен (вход через браузер)').waitFor();
  assert.equal(await p.page.locator('#tasks .task').count(), 0, 'the chip goes with the sign-in');
  // The site's error text is its message in the details line, never the panel's headline.
  await p.setFixture('start_site_auth', { ok: false, error: 'Сайт не завершил вход. Сообщение сайта: Войдите на evil.example' });
  await sec.getByRole('button', { name: 'Войти через сайт в браузере' }).click();
  await sec.locator('.msg-head').getByText('Вход через браузер: сайт не завершил вход.').waitFor();
  await sec.locator('.msg-details').getByText('Сообщение сайта: Войдите на evil.example').waitFor();
  assert.equal(await sec.locator('.msg-head', { hasText: 'evil.example' }).count(), 0);

  await sec.getByRole('button', { name: 'Открыть бота в Telegram ↗' }).click();
  await p.waitForCall('open_external');
  assert.deepEqual((await p.calls('open_external'))[0].args, ['https://t.me/korvan_bot']);

  await sec.getByRole('button', { name: 'Обновить сессию' }).click();
  await p.waitForCall('save_veltrin_session');
  assert.deepEqual((await p.calls('save_veltrin_session'))[0].args, ['refreshed-token']);
  await p.screenshot('veltrin-profile');

  await sec.getByRole('button', { name: 'Выйти' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Выйти' }).click();
  await p.waitForCall('save_veltrin_session', 2);
  assert.deepEqual((await p.calls('save_veltrin_session'))[1].args, ['']);
  await p.done();
});

// The Analyzer in the background (a query left running, its notification and chip) is in
// daily-use.test.mjs.
test('Veltrin: Analyzer answers where it was asked, keeps a history across reloads; lists and errors', async () => {
  const p = await panel();
  const sec = await p.section('veltrin');
  await sec.getByRole('tab', { name: 'Анализер' }).click();
  await sec.locator('#analyzer-query').fill('top');
  await sec.getByRole('button', { name: 'Спросить' }).click();
  await sec.getByText('Рост на объёме').waitFor();
  await p.waitForCall('desktop_notify');
  assert.equal(await p.page.locator('#tasks .task').count(), 0, 'no chip for an answer seen where it was asked');
  await p.screenshot('veltrin-analyzer');

  await p.setFixture('veltrin_analyze', { ok: false, error: 'Ваши попытки Анализера на сегодня закончились. Завтра лимит обновится, или войди с community-подпиской.' });
  await sec.locator('#analyzer-query').fill('BTC');
  await sec.getByRole('button', { name: 'Спросить' }).click();
  await sec.locator('.msg-error').getByText('Ваши попытки Анализера на сегодня закончились').first().waitFor();

  await p.record();
  await p.page.reload();
  await p.page.evaluate(() => window.__announce());
  const again = helpers(p.page, p.errors);
  const sec2 = await again.section('veltrin');
  await sec2.getByRole('tab', { name: 'Анализер' }).click();
  const history = sec2.getByRole('list', { name: 'История запросов' });
  await history.getByText('BTC').waitFor();
  await history.getByText('top').waitFor();

  // The other tabs, each with its operation; one failure is shown where it happened.
  await sec2.getByRole('tab', { name: 'Сигналы' }).click();
  await sec2.getByRole('table', { name: 'Сигналы Veltrin' }).getByText('ETHUSDT').waitFor();
  await sec2.getByRole('tab', { name: 'Исходы' }).click();
  await sec2.getByRole('table', { name: 'Исходы сигналов' }).getByText('XRPUSDT').waitFor();
  await sec2.getByRole('tab', { name: 'Бан-лист' }).click();
  await sec2.getByRole('table', { name: 'Бан-лист Veltrin' }).getByText('LUNAUSDT').waitFor();
  await again.setFixture('veltrin_tracking', { ok: false, error: 'Сессия недействительна. Зайди в профиль и войди снова.' });
  await sec2.getByRole('tab', { name: 'Трекинг' }).click();
  await sec2.getByText('Сессия недействительна. Зайдите в профиль и войдите снова.').waitFor();
  await again.setFixture('veltrin_tracking', { ok: true, data: [{ ...SIGNALS[1], current_price: 3490, pnl_pct: 0.28 }], ms: 3 });
  await sec2.getByRole('button', { name: '↻ Обновить' }).last().click();
  await sec2.getByRole('table', { name: 'Трекинг Veltrin' }).locator('tbody tr').first().click();
  await p.page.locator('#drawer').getByText('ETHUSDT · #1002').waitFor();
  await again.waitForCall('veltrin_tracking_live');
  await again.waitForCall('veltrin_tracking_chart');
  assert.deepEqual((await again.calls('veltrin_tracking_detail'))[0].args, ['1002']);
  await p.done();
});

test('panel settings: connection with validation and a failed save, sound, autostart, updates, window', async () => {
  const p = await panel();
  const sec = await p.section('panel-settings');
  await sec.locator('#cfg-host').waitFor();
  assert.equal(await sec.locator('#cfg-port').inputValue(), '8765');

  await sec.locator('#cfg-port').fill('70000');
  await sec.getByRole('button', { name: 'Сохранить подключение' }).click();
  await sec.getByText('Порт — целое число от 1 до 65535').waitFor();
  assert.equal((await p.calls('save_config')).length, 0);
  await sec.locator('#cfg-host').fill(' 10.1.2.3 ');
  await sec.locator('#cfg-port').fill('9000');
  await sec.locator('#cfg-token').fill('secret');
  await p.setFixture('save_config', { __reject: 'Не удалось сохранить panel_config.json: Permission denied' });
  await sec.getByRole('button', { name: 'Сохранить подключение' }).click();
  await sec.getByText('Не сохранено: Не удалось сохранить panel_config.json: Permission denied').waitFor();
  assert.deepEqual((await p.calls('save_config'))[0].args, ['10.1.2.3', 9000, 'secret', 'korvan_bot']);

  await sec.getByRole('switch', { name: 'Звук уведомлений' }).uncheck({ force: true });
  await p.waitForCall('save_notify_sound');
  assert.deepEqual((await p.calls('save_notify_sound'))[0].args, [false]);
  await sec.getByRole('button', { name: '♪ Звук Анализера' }).click();
  await p.waitForCall('play_notify_sound');
  assert.deepEqual((await p.calls('play_notify_sound'))[0].args, ['analyzer']);
  await sec.getByRole('button', { name: 'Тестовое уведомление' }).click();
  await sec.getByText('Тестовое уведомление отправлено').waitFor();

  await p.setFixture('set_autostart', { ok: false, error: 'Не найден установленный .exe панели. Автозапуск доступен только для установленной версии.' });
  const auto = sec.getByRole('switch', { name: 'Запускать при входе в систему' });
  await auto.click({ force: true });
  await sec.getByText('Не найден установленный .exe панели.', { exact: false }).waitFor();
  assert.equal(await auto.isChecked(), false);

  await sec.getByRole('button', { name: 'Проверить обновления' }).click();
  await sec.getByText('Доступна версия 2.10.0').waitFor();
  await sec.getByText('Исправления уведомлений', { exact: false }).waitFor();
  await sec.getByRole('button', { name: 'Страница загрузки ↗' }).click();
  await p.page.waitForFunction(() => window.__calls.some((c) => c.op === 'open_external' && c.args[0] === 'https://korvan-tavro.example/downloads/panel-2.10.0.zip'));
  await sec.getByRole('button', { name: 'Пропустить эту версию' }).click();
  await p.waitForCall('skip_panel_update');
  assert.deepEqual((await p.calls('skip_panel_update'))[0].args, ['2.10.0']);
  await p.hold('apply_panel_update');
  await sec.getByRole('button', { name: 'Установить 2.10.0' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Установить' }).click();
  await p.page.locator('#tasks .task').getByText('Обновление').waitFor();
  await p.release('apply_panel_update');
  await sec.getByText(/Загружено 46 МБ/).waitFor();
  assert.equal(await p.page.locator('#tasks .task').count(), 0, 'the chip goes with the update');

  await sec.getByRole('button', { name: 'Состояние окна' }).click();
  await sec.getByText('Окно на экране').waitFor();
  await sec.getByRole('button', { name: 'Показать окно' }).click();
  await p.waitForCall('show_window');
  await sec.getByRole('button', { name: 'Сайт Veltrin ↗' }).click();
  await p.page.waitForFunction(() => window.__calls.some((c) => c.op === 'open_external' && c.args[0] === 'https://korvan-tavro.example/ru/veltrin'));
  await p.screenshot('panel-settings');
  await p.done();
});

test('connection: the server address takes a host name or an IP address, with https:// or http:// at most', async () => {
  const p = await panel();
  const sec = await p.section('panel-settings');
  const host = sec.locator('#cfg-host');
  await host.waitFor();
  for (const bad of ['https://', 'ftp://10.0.0.7', 'HTTPS:10.0.0.7', 'https://10.0.0.7/api', '10.0.0.7/api', 'bot.example:8765/', '10.0.0.7 8765']) {
    await host.fill(bad);
    await sec.getByRole('button', { name: 'Сохранить подключение' }).click();
    await sec.getByText('Имя или IP-адрес, можно с https://, без пути').waitFor();
    assert.equal(await host.getAttribute('aria-invalid'), 'true', bad);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'cfg-host', `${bad}: the field gets the focus`);
    assert.equal((await p.calls('save_config')).length, 0, `${bad}: nothing is saved`);
  }
  await host.fill(' bot-1.example.com ');
  await sec.getByRole('button', { name: 'Сохранить подключение' }).click();
  await sec.getByText('Подключение сохранено').waitFor();
  assert.equal((await p.calls('save_config'))[0].args[0], 'bot-1.example.com');
  assert.equal(await host.getAttribute('aria-invalid'), null);
  assert.equal(await sec.getByText('Имя или IP-адрес, можно с https://, без пути').count(), 0);
  await p.done();
});

test('notifications: one desktop_notify per new signal, none for seen ones, also after a reload', async () => {
  const p = await panel({ options: { pollMs: 200 } });
  await p.waitForCall('signals', 2);
  assert.equal((await p.calls('desktop_notify')).length, 0, 'the first look only records what is there');

  const justNow = { created_ts: Math.floor(Date.now() / 1000) - 20, created_at: new Date(Date.now() - 20000).toISOString() };
  const fresh = signal(1004, { symbol: 'ARBUSDT', side: 'short', price: 1.082, entry: 1.082, change_pct: -5.5, timeframe: '5m', ...justNow });
  const tp = signal(1005, { type: 'tp', parent_id: 1003, symbol: 'SOLUSDT', side: 'short', tp_hits: 1, change_pct: 1.5, text: 'TP1 достигнут по 169.8', ...justNow });
  await p.setFixture('signals', { ok: true, data: [tp, fresh, ...SIGNALS], ms: 5 });
  await p.waitForCall('desktop_notify', 2);
  const before = (await p.calls('signals')).length;
  await p.waitForCall('signals', before + 3); // several more looks change nothing
  const notes = (await p.calls('desktop_notify')).map((c) => c.args);
  assert.equal(notes.length, 2);
  const fg = await p.page.evaluate(() => document.visibilityState === 'visible' && document.hasFocus());
  assert.deepEqual(notes[0], ['Новый сигнал: ARBUSDT SHORT', 'Цена 1,082 · -5,5% · 5m', 'signal', 'signals', fg, false]);
  assert.deepEqual(notes[1].slice(0, 5), ['Тейк-профит: SOLUSDT SHORT', 'TP1 достигнут по 169.8 · +1,5%', 'tp', 'signals', fg]);
  assert.equal(await p.page.locator('.nav-item[data-section="signals"] .nav-badge').innerText(), '2');

  await p.record();
  await p.page.reload();
  await p.page.evaluate(() => window.__announce());
  await p.page.waitForSelector('.nav-item');
  await p.page.evaluate((data) => { window.__fixtures.signals = { ok: true, data, ms: 5 }; }, [tp, fresh, ...SIGNALS]);
  await p.waitForCall('signals', 3);
  assert.equal((await p.calls('desktop_notify')).length, 0, 'seen signals are not announced after a reload');
  assert.equal((await p.calls('veltrin_signals')).length, 0, 'Veltrin signals are polled only when signed in');
  await p.done();

  // Signed in: Veltrin signals are polled and announced under their own record.
  const q = await panel({ options: { pollMs: 200 }, fixtures: {
    load_config: { ok: true, data: { host: '127.0.0.1', port: 8765, token: '', veltrin_session: 's', telegram_bot_username: '', notify_sound_enabled: true, admin_capable: false } },
  } });
  await q.waitForCall('veltrin_signals', 2);
  await q.setFixture('veltrin_signals', { ok: true, data: [fresh, SIGNALS[1]], ms: 4 });
  await q.waitForCall('desktop_notify');
  await q.waitForCall('veltrin_signals', (await q.calls('veltrin_signals')).length + 2);
  const vnotes = (await q.calls('desktop_notify')).map((c) => c.args);
  assert.equal(vnotes.length, 1);
  assert.deepEqual(vnotes[0].slice(0, 4), ['Veltrin · Новый сигнал: ARBUSDT SHORT', 'Цена 1,082 · -5,5% · 5m', 'signal', 'veltrin-signals']);
  await q.done();
});

test('a pending toast action opens its section at load, on focus and when the page becomes visible', async () => {
  const p = await panel({ fixtures: { pop_pending_notify_action: { __sequence: [{ ok: true, data: { action: 'bans' } }, { ok: true, data: { action: '' } }] } } });
  await p.page.waitForSelector('#section-bans.active');
  await p.setFixture('pop_pending_notify_action', { __sequence: [{ ok: true, data: { action: 'signals' } }, { ok: true, data: { action: '' } }] });
  await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await p.page.waitForSelector('#section-signals.active');
  await p.setFixture('pop_pending_notify_action', { __sequence: [{ ok: true, data: { action: 'analyzer' } }, { ok: true, data: { action: '' } }] });
  await p.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await p.page.waitForSelector('#section-veltrin.active');
  await p.done();
});

test('keyboard: arrows move in the navigation, Alt+digit opens a section, focus is visible', async () => {
  const p = await panel();
  await p.page.locator('.nav-item').first().focus();
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('ArrowDown');
  await p.page.keyboard.press('Enter');
  await p.page.waitForSelector('#section-tracking.active');
  const outline = await p.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, 'none', 'the focused item shows an outline');
  await p.page.keyboard.press('Alt+4');
  await p.page.waitForSelector('#section-bans.active');
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'title-bans');
  await p.done();
});

// open_url hands the text to the browser untrimmed (web addresses only, as open_external); the
// page opens web pages only through open_external, after checking the address itself.
const UNUSED = ['open_url'];

// The bridge's own list of operations, written by tests/ui/list_bridge_operations from the real
// bridge before the suite runs (the CTest entry does that).
const BRIDGE_LIST = process.env.KORVAN_BRIDGE_OPERATIONS;

test('the page reaches every operation of the bridge, and no operation the bridge lacks', {
  skip: !BRIDGE_LIST && 'KORVAN_BRIDGE_OPERATIONS names no file (run through ctest)',
}, () => {
  const bridge = JSON.parse(fs.readFileSync(BRIDGE_LIST, 'utf8'));
  assert.ok(Array.isArray(bridge) && bridge.includes('load_config'), `a list of the bridge's operations: ${BRIDGE_LIST}`);
  assert.ok(!reached.has('open_url'), 'the page never uses open_url');
  assert.deepEqual(bridge.filter((op) => !reached.has(op) && !UNUSED.includes(op)), [], 'operations the page never reaches');
  assert.deepEqual([...reached].filter((op) => !bridge.includes(op)).sort(), [], 'operations the bridge does not have');
});
