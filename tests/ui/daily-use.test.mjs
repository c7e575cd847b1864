// Browser tests of what a trader meets in daily use: local times, users without an
// administrator token, answers that come back out of order, the Analyzer, confirmations,
// first start, notifications after a pause, honest numbers and the small faults around them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer, openPanel, panelSuite, keepRunningTimers, runningTimers } from './harness.mjs';
import { SIGNALS, signal, held } from './fixtures.mjs';

const { browsers, servers, panel } = panelSuite();

const ok = (data, ms = 5) => ({ ok: true, data, ms });
const config = (extra) => ({ ok: true, data: { host: '127.0.0.1', port: 8765, token: 'admintoken', veltrin_session: '', telegram_bot_username: 'korvan_bot', notify_sound_enabled: true, admin_capable: false, ...extra } });
const at = (iso) => ({ created_at: iso, created_ts: Date.parse(iso) / 1000 });
const nowSec = () => Math.floor(Date.now() / 1000);
const connText = (p) => p.page.locator('#conn .conn-text').innerText();

test('times are local everywhere, the chart included, with the zone named; a date alone keeps its day', async () => {
  const eleven = '2026-03-10T11:00:00Z';
  const ts = Date.parse(eleven) / 1000;
  const candles = Array.from({ length: 30 }, (_, i) => ({ time: ts - (29 - i) * 60, open: 100, high: 101, low: 99, close: 100.5 }));
  const p = await panel({ zone: 'Europe/Moscow', fixtures: {
    signals: ok([signal(7, { symbol: 'ZONEUSDT', ...at(eleven) })]),
    tracking_detail: ok({ ...signal(7, at(eleven)), events: [] }),
    tracking_chart: ok({ candles, entry: 100, created_ts: ts }),
  } });
  const sec = await p.section('signals');
  const row = sec.locator('tbody tr').first();
  await row.getByText('10.03 14:00').waitFor();
  assert.equal(await sec.locator('th').first().innerText(), 'Время, МСК');

  await row.click();
  const drawer = p.page.locator('#drawer');
  await drawer.getByText('Время: МСК').waitFor();
  await drawer.locator('dd').getByText('10.03 14:00').waitFor();
  await drawer.locator('.chart-box canvas').first().waitFor();
  const labels = await p.page.evaluate(() => {
    const { chart, candles } = document.querySelector('#drawer .chart-box').candleChart;
    const o = chart.options();
    const t = candles.at(-1).time; // the candle of 11:00 UTC
    return [o.localization.timeFormatter(t), o.timeScale.tickMarkFormatter(t, 3), o.localization.priceFormatter(1234.5)];
  });
  assert.deepEqual(labels.slice(0, 2), ['10.03 14:00', '14:00'], 'the chart speaks Moscow time, not UTC');
  assert.match(labels[2], /^1\s?234,5$/, 'prices on the chart use the decimal comma and the page\'s one price format');
  await p.screenshot('times-moscow');
  await p.done();

  // West of Greenwich a release date must not slip to the day before.
  const q = await panel({ zone: 'America/New_York', fixtures: {
    check_panel_update: ok({ current_version: '2.9.22', latest_version: '2.10.0', update_available: true, download_url: 'https://korvan-tavro.example/d.zip', released_at: '2026-01-10', notes: '', skipped_this_version: false, updatable: true }),
  } });
  const settings = await q.section('panel-settings');
  await settings.getByRole('button', { name: 'Проверить обновления' }).click();
  await settings.getByText('от 10.01.2026').waitFor();
  await q.done();
});

test('the connection check follows what the user has and names each failure in Russian', async () => {
  const cases = [
    { name: 'Veltrin user without a token', cfg: { token: '', veltrin_session: 's' }, fixtures: {}, text: /^Veltrin · подключено/, noHealth: true },
    { name: 'refused token', cfg: {}, fixtures: { health_quick: { ok: false, error: 'HTTP error 401 UNAUTHORIZED for http://127.0.0.1:8765/api/health' } }, text: /^Токен отклонён \(401\)$/, fix: ['Открыть «Настройки панели»', 'panel-settings'] },
    { name: 'unreachable', cfg: {}, fixtures: { health_quick: { ok: false, error: 'GET http://127.0.0.1:8765/api/health failed: Could not connect to server' } }, text: /^Сервер недоступен$/, fix: ['Открыть «Настройки панели»', 'panel-settings'] },
    { name: 'server error', cfg: {}, fixtures: { health_quick: { ok: false, error: 'HTTP error 502 Bad Gateway for http://127.0.0.1:8765/api/health' } }, text: /^Ошибка сервера \(502\)$/ },
    { name: 'refused session', cfg: { token: '', veltrin_session: 's' }, fixtures: { veltrin_me: { ok: false, error: 'Сессия недействительна. Зайди в профиль и войди снова.' } }, text: /^Сессия Veltrin недействительна$/, noHealth: true, fix: ['Войти в Veltrin', 'veltrin'] },
    { name: 'neither token nor session', cfg: { token: '' }, fixtures: {}, text: /^Вход не выполнен$/, noHealth: true, fix: ['Войти в Veltrin', 'veltrin'] },
  ];
  for (const c of cases) {
    const p = await panel({ options: { pollMs: 200 }, fixtures: { load_config: config(c.cfg), ...c.fixtures } });
    await p.page.waitForFunction(() => !document.querySelector('#conn').classList.contains('conn-unknown'));
    assert.match(await connText(p), c.text, c.name);
    if (c.noHealth) assert.equal((await p.calls('health_quick')).length, 0, `${c.name}: no administrator health check`);
    if (c.fix) {
      await p.page.locator('#conn-help').getByRole('button', { name: c.fix[0] }).click();
      await p.page.waitForSelector(`#section-${c.fix[1]}.active`);
    }
    if (c.name === 'Veltrin user without a token') {
      await p.waitForCall('veltrin_signals', 2);
      assert.equal((await p.calls('signals')).length, 0, 'no administrator signal polling without a token');
      await p.screenshot('connection-veltrin-user');
    }
    await p.done();
  }
});

test('first start: without a server the panel says where to set it; raw client texts go to a details line', async () => {
  const p = await panel({ fixtures: { load_config: config({ host: '', token: '' }) } });
  await p.page.locator('#section-overview').getByText('Сервер бота не задан').waitFor();
  assert.equal(await connText(p), 'Сервер не задан');
  await p.screenshot('first-start');
  await p.page.locator('#section-overview').getByRole('button', { name: 'Открыть «Настройки панели»' }).click();
  await p.page.waitForSelector('#section-panel-settings.active');
  await p.done();

  const raw = 'GET http://10.1.2.3:8765/api/ban-list failed: Could not connect to server';
  const q = await panel({ fixtures: { ban_list: { ok: false, error: raw } } });
  const bans = await q.section('bans');
  const box = bans.locator('.msg-error');
  await box.locator('.msg-head').getByText('Нет связи с сервером бота. Проверьте адрес и порт в «Настройках панели».').waitFor();
  assert.equal(await box.locator('.msg-details').innerText(), raw);
  await q.done();
});

test('no stale answer wins: a slow answer to an older choice never lands under a newer one', async () => {
  const month = [signal(1, { symbol: 'MONTHUSDT' })];
  const hour = [signal(2, { symbol: 'HOURUSDT' })];
  const p = await panel({ fixtures: { load_config: config({ veltrin_session: 's' }) } });
  for (const [section, tab, op, hoursSel] of [['signals', null, 'signals', '#signals-hours'], ['veltrin', 'Сигналы', 'veltrin_signals', null]]) {
    const sec = await p.section(section);
    if (tab) await sec.getByRole('tab', { name: tab }).click();
    const pane = tab ? sec.getByRole('tabpanel', { name: 'Сигналы Veltrin' }) : sec;
    await pane.locator('tbody tr').first().waitFor();
    await p.setFixture(op, { __sequence: [held(ok(month)), ok(hour)] });
    const select = hoursSel ? pane.locator(hoursSel) : pane.getByLabel('Период');
    await select.selectOption('720');
    await p.waitForHeld(op);
    await select.selectOption(tab ? '24' : '1');
    await pane.getByText('HOURUSDT').waitFor();
    await p.release(op); // the month's answer comes last
    assert.equal(await pane.getByText('MONTHUSDT').count(), 0, `${op}: the older, slower answer is dropped`);
    assert.match(await pane.locator('.stamp').innerText(), /^обновлено \d\d:\d\d$/);
  }
  await p.done();
});

test('tracking refreshes its prices while shown, pauses elsewhere, and sections reload when the connection comes back', async () => {
  const p = await panel({ options: { trackingMs: 250, healthMs: 300 }, fixtures: {
    health_quick: { __sequence: [{ ok: false, error: 'GET http://127.0.0.1:8765/api/health failed: timed out' }, { ok: false, error: 'GET http://x failed: timed out' }] },
  } });
  const sec = await p.section('tracking');
  await p.waitForCall('tracking', 3);
  await sec.locator('.stamp').getByText(/обновлено/).waitFor();
  await sec.locator('tbody tr').first().focus();
  await p.waitForCall('tracking', (await p.calls('tracking')).length + 2);
  assert.equal(await p.page.evaluate(() => document.activeElement?.dataset?.id), '1003', 'a refresh keeps the focused row');
  await p.section('bans');
  const away = (await p.calls('tracking')).length;
  // Three more connection checks (every 300 ms): a refresh every 250 ms would have run by then.
  await p.waitForTicks(300, 3);
  assert.equal((await p.calls('tracking')).length, away, 'no refresh while another section is shown');

  // The connection comes back: the shown section reloads at once.
  const bans = (await p.calls('ban_list')).length;
  await p.setFixture('health_quick', ok({ ok: true }));
  await p.waitForCall('ban_list', bans + 1);
  await p.page.waitForFunction(() => document.querySelector('#conn').classList.contains('conn-ok'));
  await p.done();
});

test('hidden in the tray: polling pauses, and coming forward collects the clicked toast\'s section', async () => {
  const p = await panel({ options: { logFollowMs: 170, pollMs: 150 }, prepare: keepRunningTimers, fixtures: {
    pop_pending_notify_action: { __sequence: [ok({ action: '' }), ok({ action: 'bans' }), ok({ action: '' })] },
  } });
  await p.waitForCall('is_panel_hidden');
  await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('korvan:panel-hidden', { detail: { hidden: true } })));
  const logs = await p.section('logs');
  await logs.getByRole('switch', { name: 'Следить' }).check({ force: true });
  await p.waitForCall('logs');
  await p.page.evaluate(() => window.__settle());
  const hidden = (await p.calls('logs')).length;
  // The follow timer is off while hidden: the look's runs a few times and no log is asked.
  assert.ok(!(await runningTimers(p)).includes(170), 'no follow timer while the window is in the tray');
  await p.waitForTicks(150, 3);
  assert.equal((await p.calls('logs')).length, hidden, 'log follow pauses while the window is in the tray');
  const pops = (await p.calls('pop_pending_notify_action')).length;

  await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('korvan:panel-hidden', { detail: { hidden: false } })));
  await p.page.waitForSelector('#section-bans.active');
  assert.equal((await p.calls('pop_pending_notify_action')).length, pops + 1);
  await p.done();
});

test('Analyzer: a query runs on in the background, one at a time; its answer is announced and found again from a chip', async () => {
  const p = await panel({ fixtures: { load_config: config({ veltrin_session: 's' }) } });
  const sec = await p.section('veltrin');
  await sec.getByRole('tab', { name: 'Анализер' }).click();
  const ask = sec.getByRole('button', { name: 'Спросить' });
  await p.hold('veltrin_analyze');
  await sec.locator('#analyzer-query').fill('  top ');
  await ask.click();
  await p.page.locator('#tasks .task').getByText('Анализ').waitFor();
  assert.ok(await sec.getByRole('button', { name: 'BTC', exact: true }).isDisabled(), 'quick queries wait for the running one');
  await sec.locator('#analyzer-query').fill('ETH');
  await sec.locator('#analyzer-query').press('Enter');
  await sec.getByText('Запрос «top» ещё выполняется', { exact: false }).waitFor();
  await p.section('logs'); // the user goes elsewhere while the query runs
  await p.release('veltrin_analyze');
  await p.waitForCall('desktop_notify');
  assert.deepEqual((await p.calls('veltrin_analyze')).map((c) => c.args), [['top']], 'one attempt is spent, on the trimmed query');
  const note = (await p.calls('desktop_notify'))[0].args;
  assert.equal(note[0], 'Анализер: ответ готов');
  assert.match(note[1], /^top: Топ монет:/);
  assert.deepEqual(note.slice(2, 4), ['analyzer', 'analyzer']);
  assert.equal(typeof note[4], 'boolean');

  // The chip in the corner leads to the answer in the Analyzer tab itself.
  await p.page.locator('#tasks').getByRole('button', { name: /Ответ Анализера · «top»/ }).click();
  await p.page.waitForSelector('#section-veltrin.active');
  assert.equal(await sec.getByRole('tab', { name: 'Анализер' }).getAttribute('aria-selected'), 'true');
  await sec.locator('#analyzer-answer').getByText('Рост на объёме').waitFor();
  assert.equal(await ask.isDisabled(), false);
  assert.equal(await ask.innerText(), 'Спросить');
  await p.screenshot('analyzer-answer');

  // busy() on one button twice at once: the button comes back as it was.
  const restored = await p.page.evaluate(async () => {
    const { busy } = await import('./js/feedback.js');
    const b = document.createElement('button');
    b.textContent = 'Спросить';
    document.body.append(b);
    const slow = (ms) => () => new Promise((r) => setTimeout(r, ms));
    await Promise.all([busy(b, slow(150)), busy(b, slow(50))]);
    const out = [b.textContent, b.disabled, b.classList.contains('is-busy')];
    b.remove();
    return out;
  });
  assert.deepEqual(restored, ['Спросить', false, false]);

  // Toast actions open the Analyzer tab and the Veltrin signals, not the admin Signals.
  for (const [action, tab] of [['analyzer', 'Анализер'], ['veltrin-signals', 'Сигналы']]) {
    await p.section('bans');
    await p.setFixture('pop_pending_notify_action', { __sequence: [ok({ action }), ok({ action: '' })] });
    await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await p.page.waitForSelector('#section-veltrin.active');
    assert.equal(await sec.getByRole('tab', { name: tab }).getAttribute('aria-selected'), 'true', action);
  }
  await p.done();
});

test('what changes the live bot is confirmed: deploy lists overwrites; settings refuse values changed on the server', async () => {
  const p = await panel();
  const deploy = await p.section('deploy');
  await deploy.getByText('bot/main.py').waitFor();
  await deploy.locator('#deploy-folder').fill('bot');
  await deploy.locator('#deploy-files').setInputFiles([{ name: 'main.py', mimeType: 'text/x-python', buffer: Buffer.from('print(2)\n') },
    { name: 'extra.py', mimeType: 'text/x-python', buffer: Buffer.from('x = 1\n') }]);
  await deploy.getByRole('button', { name: 'Отправить на сервер' }).click();
  const dialog = p.page.locator('#confirm');
  await dialog.getByText('Будут перезаписаны (1):').waitFor();
  assert.deepEqual(await dialog.locator('li').allInnerTexts(), ['bot/main.py', 'bot/extra.py']);
  await p.screenshot('deploy-confirm');
  await dialog.getByRole('button', { name: 'Отмена' }).click();
  assert.equal((await p.calls('deploy_files')).length, 0, 'nothing is sent without a yes');

  const settings = await p.section('bot-settings');
  const interval = settings.locator('#bs-scan_interval_sec');
  await interval.waitFor();
  await interval.fill('45');
  await settings.getByRole('button', { name: 'Сохранить' }).click();
  await dialog.getByText('«Интервал сканирования, с»: 30 → 45').waitFor();
  await dialog.getByRole('button', { name: 'Отмена' }).click();
  // Someone changes the bot's settings meanwhile: the form's values must not overwrite them.
  await p.setFixture('get_settings', ok({ scanner_enabled: true, scan_interval_sec: 30, min_change_pct: 4, timeframes: ['5m', '15m'], take_profit_pct: [1.5, 3, 5], strategy: 'momentum', risk: { max_leverage: 10 } }));
  await settings.getByRole('button', { name: 'Сохранить' }).click();
  await settings.locator('.msg-error').getByText(/на сервере изменилось поле «Мин\. изменение цены, %»/).waitFor();
  assert.equal((await p.calls('update_settings')).length, 0);
  await p.done();
});

test('notifications after a pause: old signals are recorded silently, per server; plurals are right', async () => {
  const p = await panel({ options: { pollMs: 200 } });
  await p.waitForCall('signals', 2);
  const old = signal(2001, { symbol: 'NIGHTUSDT', created_ts: nowSec() - 3 * 3600, created_at: new Date(Date.now() - 3 * 3600e3).toISOString() });
  const fresh = (id) => signal(id, { symbol: `NEW${id}USDT`, created_ts: nowSec() - 5, created_at: new Date(Date.now() - 5000).toISOString() });
  const burst = [3001, 3002, 3003, 3004, 3005, 3006].map(fresh);
  await p.setFixture('signals', ok([old, ...burst, ...SIGNALS]));
  await p.waitForCall('desktop_notify', 6);
  await p.waitForCall('signals', (await p.calls('signals')).length + 2);
  const notes = (await p.calls('desktop_notify')).map((c) => c.args);
  assert.equal(notes.length, 6, 'five toasts and one summary; the night-old signal is silent');
  assert.ok(!notes.some((n) => n[0].includes('NIGHTUSDT')));
  assert.equal(notes[0][1], 'Ещё 1 новый сигнал — откройте раздел «Сигналы»');

  // Another server, whose list holds a signal this panel has not seen: its first look only
  // records what is there.
  await p.setFixture('load_config', config({ host: '10.0.0.7' }));
  await p.setFixture('signals', { __byHost: { '127.0.0.1': ok([old, ...burst, ...SIGNALS]), '10.0.0.7': ok([fresh(4001), ...SIGNALS]) } });
  const configs = (await p.calls('load_config')).length;
  const sec = await p.section('panel-settings');
  await sec.locator('#cfg-host').fill('10.0.0.7');
  await sec.getByRole('button', { name: 'Сохранить подключение' }).click();
  await p.waitForCall('load_config', configs + 1);
  await sec.getByText('Подключение сохранено').waitFor();
  await p.waitForCall('signals', (await p.calls('signals')).length + 3);
  assert.deepEqual((await p.calls('desktop_notify')).slice(6).map((c) => c.args[0]), [], 'switching servers raises no toasts');
  await p.done();
});

test('a signal list that arrives while the connection is being saved is dropped, not filed under the old server', async () => {
  const p = await panel({ options: { pollMs: 200 } });
  await p.waitForCall('signals', 2); // the first look has recorded what is there
  const fresh = signal(4101, { symbol: 'SWITCHUSDT', created_ts: nowSec() - 5, created_at: new Date(Date.now() - 5000).toISOString() });
  await p.setFixture('signals', held(ok([fresh, ...SIGNALS])));
  await p.waitForHeld('signals');
  await p.hold('save_config');
  const sec = await p.section('panel-settings');
  await sec.locator('#cfg-token').fill('another-token');
  await sec.getByRole('button', { name: 'Сохранить подключение' }).click();
  await p.waitForHeld('save_config');
  await p.release('signals'); // the list comes in the middle of the switch
  assert.equal((await p.calls('desktop_notify')).length, 0, 'a list from the middle of a switch raises no toast');

  // Once the settings are reloaded the same list is news: it was dropped, not recorded as seen.
  await p.release('save_config');
  await sec.getByText('Подключение сохранено').waitFor();
  await p.release('signals');
  await p.waitForCall('desktop_notify');
  assert.equal((await p.calls('desktop_notify'))[0].args[0], 'Новый сигнал: SWITCHUSDT LONG');
  await p.done();
});

test('honest numbers and words: cut lists say so, states are Russian, no developer wording', async () => {
  const many = Array.from({ length: 200 }, (_, i) => signal(5000 + i, { symbol: `S${i}USDT` }));
  const outcomes = Array.from({ length: 200 }, (_, i) => ({ id: i, symbol: 'BTCUSDT', side: 'long', entry: 1, exit_price: 1.1, result: 'tp', pnl_pct: 1, created_at: new Date().toISOString() }));
  const p = await panel({ fixtures: {
    load_config: config({ veltrin_session: 's' }),
    signals: ok(many),
    veltrin_signals_outcomes: ok(outcomes),
    panel_version_info: ok({ version: '2.9.22', updatable: false, exe_path: '/opt/panel', install_dir: '', manifest_url: 'https://korvan-tavro.example/v.json', skipped_version: '' }),
  } });
  const overview = p.page.locator('#section-overview');
  await overview.getByText('режим: боевой').waitFor();
  await overview.locator('#overview-status').getByText('работает').waitFor();
  assert.equal(await overview.getByText(/\b(running|live)\b/).count(), 0);
  const journal = overview.getByRole('list', { name: 'Журнал панели' });
  await journal.getByText('Статус бота').first().waitFor();
  assert.doesNotMatch(await journal.innerText(), /[a-z]+_[a-z_]+/, 'the journal names requests in Russian');

  const sec = await p.section('signals');
  await sec.locator('#signals-summary').getByText(/обрезан лимитом 200/).waitFor();
  await sec.getByLabel('Фильтр сигналов').fill('S1');
  await sec.getByLabel('Фильтр сигналов').press('Enter');
  assert.match(await sec.locator('#signals-summary').innerText(), /^Показано 111 из 200 — список обрезан/);

  const veltrin = await p.section('veltrin');
  await veltrin.getByRole('tab', { name: 'Исходы' }).click();
  await veltrin.locator('#outcomes-cut').getByText(/по последним 200 исходам/).waitFor();

  const settings = await p.section('panel-settings');
  await settings.getByText('Обновляется автоматически').waitFor();
  const words = await p.page.locator('body').innerText();
  assert.doesNotMatch(words, /исходник|make\b|ui\/vendor|собранной версии/);
  await p.done();
});

test('small faults: log count during a load, chart closed while loading, download scheme, guest over a session, empty host', async () => {
  const server = await startStaticServer();
  servers.push(server);
  server.holdVendor();
  const p = await openPanel(browsers.local.context, server, { fixtures: {
    load_config: config({ veltrin_session: 'paid' }),
    logs: held(ok('line of 250\n')),
    check_panel_update: ok({ current_version: '2.9.22', latest_version: '2.10.0', update_available: true, download_url: 'file:///etc/passwd', notes: '', skipped_this_version: false, updatable: true }),
  } });

  // The line count changed while a load runs: the new count is loaded and shown.
  const logs = await p.section('logs');
  await p.waitForHeld('logs');
  await p.setFixture('logs', ok('line of 1000\n'));
  await logs.locator('#logs-lines').selectOption('1000');
  await logs.locator('.log-view').getByText('line of 1000').waitFor();
  await p.release('logs'); // the answer for 250 lines comes last
  assert.equal(await logs.locator('.log-view').innerText(), 'line of 1000\n');

  // The detail closed before the chart library arrived leaves no chart behind.
  const tracking = await p.section('tracking');
  await tracking.locator('tbody tr').first().click();
  await p.waitForCall('tracking_chart');
  await server.vendorHeld();
  await p.page.keyboard.press('Escape');
  await p.page.locator('#drawer').waitFor({ state: 'hidden' });
  await server.releaseVendor();
  const charts = await p.page.evaluate(async () => {
    const chart = await import('./js/chart.js');
    await chart.loadChartLibrary(); // the page's own wait for the library ends here too
    await window.__settle();
    return chart.liveChartCount();
  });
  assert.equal(charts, 0);

  // A download address that is not https is never opened.
  const settings = await p.section('panel-settings');
  await settings.getByRole('button', { name: 'Проверить обновления' }).click();
  const dl = settings.getByRole('button', { name: 'Страница загрузки ↗' });
  await dl.waitFor();
  assert.ok(await dl.isDisabled());
  assert.equal((await p.calls('open_external')).length + (await p.calls('open_url')).length, 0);

  // An empty host is said out loud before 127.0.0.1 is saved.
  await settings.locator('#cfg-host').fill('  ');
  await settings.getByRole('button', { name: 'Сохранить подключение' }).click();
  await p.page.locator('#confirm').getByText('Адрес сервера не указан').waitFor();
  await p.page.locator('#confirm').getByRole('button', { name: 'Использовать 127.0.0.1' }).click();
  await p.waitForCall('save_config');
  assert.equal((await p.calls('save_config'))[0].args[0], '127.0.0.1');
  assert.equal(await settings.locator('#cfg-host').inputValue(), '127.0.0.1');

  // A guest sign-in over an existing session asks first.
  const veltrin = await p.section('veltrin');
  await veltrin.getByRole('button', { name: 'Войти как гость' }).click();
  await p.page.locator('#confirm').getByRole('button', { name: 'Отмена' }).click();
  assert.equal((await p.calls('veltrin_auth_guest')).length, 0);
  assert.deepEqual(p.errors, []);
  await p.page.close();
});
