// Browser tests of what a trader still tripped over: a deploy sent twice, dates a day off west
// of Moscow, English words and errors that blame the wrong thing, work done while the panel
// sits in the tray, and the windowed tables under the keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer, openPanel, panelSuite, keepRunningTimers, runningTimers } from './harness.mjs';
import { SIGNALS, signal } from './fixtures.mjs';

const { browsers, servers, panel } = panelSuite();

const ok = (data, ms = 5) => ({ ok: true, data, ms });

// Answers every held call of `op` with the answer it would have had, and stops holding it.
async function releaseAll(p, op) {
  await p.page.evaluate(async (o) => {
    const f = window.__fixtures[o];
    if (f && f.__held) window.__fixtures[o] = f.answer;
    for (const c of (window.__held[o] || []).splice(0)) c.resolve(JSON.parse(JSON.stringify(c.answer)));
    await window.__settle();
  }, op);
}

test('one deploy per confirmation: the button is busy from the first click, and the dialog answers only its opener', async () => {
  const p = await panel();
  const sec = await p.section('deploy');
  await sec.getByText('bot/main.py').waitFor();
  await sec.locator('#deploy-files').setInputFiles([{ name: 'new.py', mimeType: 'text/x-python', buffer: Buffer.from('print(1)\n') }]);
  const manifest = (await p.calls('deploy_manifest')).length;
  await p.hold('deploy_manifest');
  await sec.getByRole('button', { name: 'Отправить на сервер' }).dblclick();
  await p.waitForHeld('deploy_manifest');
  await releaseAll(p, 'deploy_manifest');
  assert.equal((await p.calls('deploy_manifest')).length, manifest + 1, 'the second click asked nothing');
  assert.equal(await sec.locator('button[aria-busy="true"]').count(), 1, 'the send button is busy');
  await p.page.locator('#confirm').getByRole('button', { name: 'Отправить' }).click();
  await sec.getByText(/Файлы отправлены/).waitFor();
  assert.equal((await p.calls('deploy_files')).length, 1, 'one deploy');

  // Two questions at once: the second is refused, and the first gets the answer to its own.
  const answers = p.page.evaluate(async () => {
    const { confirmDialog } = await import('./js/controls.js');
    const first = confirmDialog('Первый вопрос', 'один');
    const second = await confirmDialog('Второй вопрос', 'два');
    return [second, await first];
  });
  await p.page.waitForSelector('#confirm[open]');
  assert.equal(await p.page.locator('#confirm-title').innerText(), 'Первый вопрос', 'the open question stays the first one');
  await p.page.locator('#confirm').getByRole('button', { name: 'Подтвердить' }).click();
  assert.deepEqual(await answers, [false, true]);
  await p.done();
});

test('west of Greenwich the chart\'s days start at local midnight, and every view names its zone', async () => {
  // 15 January 00:00 in New York is 05:00 UTC; the signal came at 09:00 local time.
  const midnight = Date.parse('2026-01-15T05:00:00Z') / 1000;
  const created = midnight + 9 * 3600;
  const candles = Array.from({ length: 48 }, (_, i) => ({ time: midnight - 24 * 3600 + i * 3600, open: 100, high: 101, low: 99, close: 100 }));
  const p = await panel({ zone: 'America/New_York', fixtures: {
    tracking_chart: ok({ candles, entry: 100, created_ts: created }),
    tracking_detail: ok({ ...signal(7), events: [] }),
  } });
  const dayStart = await p.page.evaluate(async ([m, c]) => {
    const chart = await import('./js/chart.js');
    const t = chart.chartTime(m);
    return { utcMidnight: t % 86400 === 0, day: chart.axisLabel(t, 2), marker: chart.crosshairLabel(chart.chartTime(c)) };
  }, [midnight, created]);
  assert.deepEqual(dayStart, { utcMidnight: true, day: '15 янв.', marker: '15.01 09:00' },
    'the library puts day ticks at its midnight: that must be the trader\'s');
  const sec = await p.section('signals');
  await sec.locator('tbody tr').first().click();
  const drawer = p.page.locator('#drawer');
  await drawer.locator('.chart-box canvas').first().waitFor();
  const drawn = await p.page.evaluate(() => document.querySelector('#drawer .chart-box').candleChart.candles[24].time % 86400);
  assert.equal(drawn, 0, 'the candle of local midnight is the chart\'s midnight');
  await p.page.keyboard.press('Escape');

  const zone = /UTC−5/;
  const bans = await p.section('bans');
  assert.match(await bans.locator('th').nth(2).innerText(), zone, 'the ban list names its zone');
  const logs = await p.section('logs');
  await logs.getByText(/^Обновлено/).waitFor();
  assert.match(await logs.getByText(/^Обновлено/).innerText(), zone, 'the log names its zone');
  const deploy = await p.section('deploy');
  await deploy.getByText('bot/main.py').waitFor();
  assert.match(await deploy.locator('th').nth(2).innerText(), zone, 'the deploy list names its zone');
  const overview = await p.section('overview');
  assert.match(await overview.locator('.section-head').innerText(), zone, 'the overview names its zone');
  await p.done();
});

const LATIN = /[A-Za-z]{3,}/;

test('Russian everywhere a trader looks: every state has its word and colour, failures and typing errors are Russian', async () => {
  const words = await (async () => {
    const p = await panel();
    const out = await p.page.evaluate(async (states) => {
      const { stateWord } = await import('./js/display.js');
      return states.map((s) => stateWord(s));
    }, ['running', 'stopped', 'degraded', 'error', 'starting', 'paused', 'cancelled', 'expired', 'tp2', 'sl', 'open', 'Hyperdrive', '']);
    await p.done();
    return out;
  })();
  assert.deepEqual(words, [
    { text: 'работает', cls: 'long' }, { text: 'остановлен', cls: 'short' }, { text: 'с перебоями', cls: 'warn' },
    { text: 'ошибка', cls: 'short' }, { text: 'запускается', cls: 'warn' }, { text: 'на паузе', cls: 'warn' },
    { text: 'отменён', cls: 'muted' }, { text: 'истёк', cls: 'muted' }, { text: 'TP2', cls: 'tp' }, { text: 'стоп', cls: 'short' },
    { text: 'открыт', cls: 'info' }, { text: 'неизвестно (Hyperdrive)', cls: 'muted' }, { text: '—', cls: 'muted' },
  ]);

  const p = await panel({ fixtures: {
    status: ok({ state: 'degraded', mode: 'live', uptime_sec: 60, signals_24h: 1 }),
    signals: ok([signal(1, { status: 'cancelled' }), signal(2, { status: 'expired' })]),
    test_windows_toast: { __reject: 'toast service unavailable' },
  } });
  const card = p.page.locator('#section-overview .stat').first();
  await card.locator('.pill-warn').getByText('с перебоями').waitFor();
  const sec = await p.section('signals');
  await sec.locator('tbody').getByText('отменён').waitFor();
  await sec.locator('tbody').getByText('истёк').waitFor();

  const settings = await p.section('panel-settings');
  await settings.getByRole('button', { name: 'Тестовое уведомление' }).click();
  const head = settings.locator('.msg-error .msg-head');
  await head.waitFor();
  assert.doesNotMatch(await head.innerText(), LATIN, 'the headline of a failed test notification is Russian');
  assert.match(await head.innerText(), /^Уведомление не показано/);

  const bot = await p.section('bot-settings');
  await bot.locator('#settings-raw').fill('{"a": 1,');
  await bot.getByRole('button', { name: 'Сохранить' }).click();
  const line = bot.locator('#settings-raw ~ .field-error, .field-error').filter({ hasText: 'JSON' }).first();
  await line.waitFor();
  assert.doesNotMatch((await line.innerText()).replace('JSON', ''), LATIN, `a JSON typing error is Russian: ${await line.innerText()}`);
  await p.done();
});

const config = (extra) => ({ ok: true, data: { host: '127.0.0.1', port: 8765, token: 'admintoken', veltrin_session: '', telegram_bot_username: 'korvan_bot', notify_sound_enabled: true, admin_capable: false, ...extra } });
const REFUSED = { ok: false, error: 'HTTP error 401 UNAUTHORIZED for http://127.0.0.1:8765/api/x' };

test('admin sections without a token show what they need, not a refused token; the session has one state everywhere', async () => {
  // Every admin operation refuses: a section that still asked would show the refusal.
  const refusing = Object.fromEntries(['signals', 'tracking', 'ban_list', 'get_settings', 'logs', 'deploy_manifest', 'status', 'health', 'health_quick']
    .map((op) => [op, REFUSED]));
  for (const [who, cfg, button] of [['Veltrin user', { token: '', veltrin_session: 's' }, 'Сигналы Veltrin'], ['signed out', { token: '' }, 'Войти в Veltrin']]) {
    const p = await panel({ fixtures: { load_config: config(cfg), ...refusing } });
    for (const [id, title] of [['signals', 'Сигналы'], ['tracking', 'Трекинг'], ['bans', 'Бан-лист'], ['bot-settings', 'Настройки бота'], ['logs', 'Логи'], ['deploy', 'Деплой']]) {
      const sec = await p.section(id);
      const guide = sec.locator('.access-guide');
      await guide.getByText(`Раздел «${title}» доступен с токеном администратора`).waitFor();
      await guide.getByRole('button', { name: 'Открыть «Настройки панели»' }).waitFor();
      await guide.getByRole('button', { name: button }).waitFor();
      assert.equal(await sec.getByText(/токен администратора \(401\)/).count(), 0, `${who}: ${id} blames no token`);
    }
    const asked = (await p.calls()).map((c) => c.op).filter((op) => op in refusing);
    assert.deepEqual(asked, [], `${who}: no admin section asked the server`);
    await p.done();
  }

  // A session the server refuses in its own words: the sidebar and the Veltrin header agree, and
  // the way to sign in again is offered.
  const p = await panel({ fixtures: { load_config: config({ token: '', veltrin_session: 's' }), veltrin_me: { ok: false, error: 'Токен сессии истёк' } } });
  await p.page.locator('#conn').getByText('Сессия Veltrin недействительна').waitFor();
  await p.page.locator('#conn-help').getByText('Токен сессии истёк').waitFor();
  await p.page.locator('#conn-help').getByRole('button', { name: 'Войти в Veltrin' }).waitFor();
  const veltrin = await p.section('veltrin');
  assert.equal(await veltrin.locator('.section-head span').first().innerText(), 'Сессия недействительна: войдите снова');
  // Signed in again: both say so after the next check.
  await p.setFixture('veltrin_me', ok({ user_id: 'u', name: 'Подписчик' }));
  await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('korvan:reconnect')));
  await p.page.locator('#conn').getByText(/Veltrin · подключено/).waitFor();
  await veltrin.locator('.section-head').getByText('Сессия активна').waitFor();
  await p.done();
});

const hostSays = (p, hidden) => p.page.evaluate((h) => window.dispatchEvent(new CustomEvent('korvan:panel-hidden', { detail: { hidden: h } })), hidden);

test('in the tray only the signal look runs: the host says when the panel hides and returns, and the shown section reloads at once', async () => {
  // The old page asked is_panel_hidden every presenceMs: a short one shows any such asking.
  const p = await panel({ options: { presenceMs: 100, healthMs: 150, liveMs: 120, pollMs: 200 }, prepare: keepRunningTimers });
  const sec = await p.section('tracking');
  await sec.locator('tbody tr').first().click();
  await p.waitForCall('tracking_live');
  await p.waitForTicks(150, 3);
  assert.equal((await p.calls('is_panel_hidden')).length, 1, 'asked once at start, then told');

  await hostSays(p, true);
  await p.page.evaluate(() => window.__settle());
  const before = Object.fromEntries(await Promise.all(['tracking_live', 'tracking', 'signals', 'health_quick']
    .map(async (op) => [op, (await p.calls(op)).length])));
  // Only the notifier's look keeps a timer: the live price, the list and the indicator wait
  // without waking the page.
  assert.deepEqual(await runningTimers(p), [200], 'the look is the one timer left while hidden');
  await p.waitForTicks(200, 2); // the notifier looks twice
  await p.waitForCall('signals', before.signals + 2);
  assert.equal((await p.calls('tracking_live')).length, before.tracking_live, 'no live price while hidden');
  assert.equal((await p.calls('tracking')).length, before.tracking, 'no list refresh while hidden');
  // The link is checked with each look, not on its own timer.
  const looks = (await p.calls('signals')).length - before.signals;
  assert.ok((await p.calls('health_quick')).length - before.health_quick <= looks + 1, 'the link check waits for the looks');

  const shown = { tracking: (await p.calls('tracking')).length, live: (await p.calls('tracking_live')).length };
  await hostSays(p, false);
  await p.waitForCall('tracking', shown.tracking + 1);
  await p.waitForCall('tracking_live', shown.live + 1);
  assert.deepEqual(await runningTimers(p), [120, 150, 200, 60000], 'back on screen the timers run again');
  await p.done();
});

test('the filter at 5,000 rows waits for a pause in the typing and never measures the columns again', async () => {
  const many = Array.from({ length: 5000 }, (_, i) => signal(i + 1, { symbol: `B${i % 50}USDT` }));
  const p = await panel({ fixtures: { signals: ok(many) } });
  const sec = await p.section('signals');
  await sec.locator('tbody tr[data-id]').nth(5).waitFor();
  // The first table of the data set locks its columns.
  await p.page.waitForFunction(() => document.querySelector('#section-signals table.data th').style.width !== '');
  await p.page.evaluate(() => {
    window.__cellWidthReads = 0;
    const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth');
    Object.defineProperty(HTMLTableCellElement.prototype, 'offsetWidth', {
      configurable: true,
      get() { window.__cellWidthReads += 1; return own.get.call(this); },
    });
  });
  const drawnAtOnce = await p.page.evaluate(() => {
    const section = document.querySelector('#section-signals');
    const before = section.querySelector('table.data');
    const input = section.querySelector('input[type="search"]');
    input.value = 'b7';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return section.querySelector('table.data') !== before;
  });
  assert.equal(drawnAtOnce, false, 'a keystroke does not redraw 5,000 rows at once');
  await sec.locator('#signals-summary').getByText('Показано 100 из 5000').waitFor();
  await sec.locator('tbody tr[data-id]').nth(5).waitFor();
  await p.page.evaluate(() => window.__settle());
  assert.equal(await p.page.evaluate(() => window.__cellWidthReads), 0, 'the filtered table takes the widths already measured');
  // Enter does not wait for the pause.
  const enterDraws = await p.page.evaluate(() => {
    const input = document.querySelector('#section-signals input[type="search"]');
    input.value = 'b1';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    return document.querySelector('#signals-summary').textContent;
  });
  assert.match(enterDraws, /^Показано 1100 из 5000/);
  await p.done();
});

test('smaller faults: rows of another period, follow while reading, an empty stamp, deploy paths, the first live price, the badge, one wording', async () => {
  const lines = (tag) => Array.from({ length: 400 }, (_, i) => `2026-01-01 10:00:00,000 INFO bot: ${tag} line ${i}`).join('\n');
  const p = await panel({ options: { logFollowMs: 170 }, fixtures: {
    health: { ok: false, error: 'GET http://127.0.0.1:8765/api/health failed: Could not connect to server' },
    status: { ok: false, error: 'GET http://127.0.0.1:8765/api/status failed: Could not connect to server' },
    signals: { __sequence: [{ ok: false, error: 'GET http://127.0.0.1:8765/api/signals failed: Could not connect to server' }, ok(SIGNALS)] },
    logs: { __sequence: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'].map((t) => ok(lines(t))) },
  } });
  // Nothing loaded: the Overview claims no "обновлено".
  const overview = p.page.locator('#section-overview');
  await overview.locator('.msg-error').first().waitFor();
  assert.equal(await overview.locator('.stamp').innerText(), '');

  // A failed reload under another period leaves no rows or count of the old one.
  const sec = await p.section('signals');
  await sec.locator('tbody tr').nth(2).waitFor();
  await p.setFixture('signals', { ok: false, error: 'HTTP error 502 Bad Gateway for http://127.0.0.1:8765/api/signals' });
  await sec.locator('#signals-hours').selectOption('24');
  await sec.locator('.msg-error').waitFor();
  assert.equal(await sec.locator('tbody tr').count(), 0, 'the rows of 7 days are gone');
  assert.equal(await sec.locator('#signals-summary').innerText(), '');

  // Follow keeps a reader in the middle of the log where they are.
  const logs = await p.section('logs');
  await logs.getByText('a line 399').waitFor();
  await logs.getByRole('switch', { name: 'Следить' }).check({ force: true });
  await p.waitForCall('logs', 3);
  const middle = await p.page.evaluate(() => {
    const v = document.querySelector('.log-view');
    v.scrollTop = Math.floor(v.scrollHeight / 3);
    return v.scrollTop;
  });
  const asked = (await p.calls('logs')).length;
  await p.waitForCall('logs', asked + 3);
  await p.page.evaluate(() => window.__settle());
  assert.equal(await p.page.evaluate(() => document.querySelector('.log-view').scrollTop), middle, 'follow does not pull the reader down');
  await logs.getByRole('switch', { name: 'Следить' }).uncheck({ force: true });

  // Deploy: a path the server has, typed another way, is an overwrite; "\" and drives are refused.
  const plan = await p.page.evaluate(async () => {
    const { deployPlan } = await import('./js/sections/deploy.js');
    return deployPlan(['./bot/main.py', 'Bot/Main.py', 'bot//new.py'], [{ path: 'bot/main.py' }]);
  });
  assert.deepEqual(plan, { paths: ['bot/main.py', 'bot/main.py', 'bot/new.py'], overwrite: ['bot/main.py', 'bot/main.py'], add: ['bot/new.py'] });
  const deploy = await p.section('deploy');
  await deploy.getByText('bot/main.py').waitFor();
  await deploy.locator('#deploy-files').setInputFiles([{ name: 'main.py', mimeType: 'text/x-python', buffer: Buffer.from('print(1)\n') }]);
  for (const [typed, said] of [['bot\\main.py', 'косой чертой'], ['C:/bot/main.py', 'без диска']]) {
    await deploy.getByLabel('Путь для main.py').fill(typed);
    await deploy.getByRole('button', { name: 'Отправить на сервер' }).click();
    await deploy.locator('.msg-error').getByText(said).waitFor();
  }
  assert.equal((await p.calls('deploy_files')).length, 0);

  // The first live price is the chart's last close even when it came before the candles.
  await p.hold('tracking_chart');
  const tracking = await p.section('tracking');
  await tracking.locator('tbody tr').first().click();
  await p.page.locator('#drawer').getByText('170,05').waitFor();
  await p.release('tracking_chart');
  await p.page.locator('#drawer .chart-box canvas, #drawer .chart-box svg').first().waitFor();
  assert.equal(await p.page.evaluate(() => document.querySelector('#drawer .chart-box').candleChart.candles.at(-1).close), 170.05);
  await p.page.keyboard.press('Escape');

  // A night of 12 signals: all 12 count, none is announced as news.
  const night = await p.page.evaluate(async () => {
    const { takeNew } = await import('./js/notifier.js');
    const now = Date.now();
    takeNew('night:1', 'admin', [], now - 10 * 3600e3);
    const items = Array.from({ length: 12 }, (_, i) => ({ id: `n${i}`, created_ts: Math.floor((now - (9 - i / 2) * 3600e3) / 1000) }));
    const { arrived, fresh } = takeNew('night:1', 'admin', items, now);
    return [arrived.length, fresh.length];
  });
  assert.deepEqual(night, [12, 0]);
  await p.done();
});

test('windowed tables under the keyboard: rows stay clear of the header, a scrolled-away row keeps its place, the drawer gives the focus back, the whole log copies', async () => {
  const many = Array.from({ length: 3000 }, (_, i) => signal(60000 + i, { symbol: `S${i}USDT` }));
  const p = await panel({ fixtures: { signals: ok(many) } });
  const sec = await p.section('signals');
  const wrap = sec.locator('.table-window');
  await sec.locator('tr[data-id="60000"]').focus();
  for (let i = 0; i < 30; i += 1) await p.page.keyboard.press('ArrowDown');
  for (let i = 0; i < 25; i += 1) await p.page.keyboard.press('ArrowUp');
  const [rowTop, headBottom] = await p.page.evaluate(() => [document.activeElement.getBoundingClientRect().top,
    document.querySelector('#section-signals th').getBoundingClientRect().bottom]);
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.id), '60005');
  assert.ok(rowTop >= headBottom - 2, `the focused row is below the sticky header (${rowTop} vs ${headBottom})`);

  // Scrolled far away from the focused row: the box holds the focus with a name, and Enter
  // still opens that row.
  await wrap.evaluate((el) => { el.scrollTop = el.scrollHeight / 2; });
  await p.page.waitForFunction(() => !document.querySelector('tr[data-id="60005"]'));
  assert.match(await p.page.evaluate(() => document.activeElement.getAttribute('aria-label') || ''), /Сигналы бота/);
  await p.page.keyboard.press('Enter');
  await p.waitForCall('tracking_detail');
  assert.deepEqual((await p.calls('tracking_detail')).at(-1).args, ['60005']);
  await p.page.keyboard.press('Escape');
  await p.page.waitForFunction(() => document.activeElement?.dataset?.id === '60005');

  // The list is drawn anew while the drawer is open: closing it finds the row again.
  await sec.locator('tr[data-id="60005"]').click();
  await p.waitForCall('tracking_detail', 2);
  const loads = (await p.calls('signals')).length;
  await p.page.evaluate(() => document.querySelector('#section-signals .btn-primary').click());
  await p.waitForCall('signals', loads + 1);
  await p.page.waitForFunction(() => !document.querySelector('#section-signals button.is-busy'));
  await p.page.keyboard.press('Escape');
  await p.page.waitForFunction(() => document.activeElement?.dataset?.id === '60005');

  // Selecting all of a 20,000-line log copies all of it, and says so.
  await p.setFixture('logs', ok(Array.from({ length: 20000 }, (_, i) => `line ${i}`).join('\n')));
  const logs = await p.section('logs');
  await logs.getByText('line 19999').waitFor();
  await logs.getByRole('button', { name: 'Скопировать журнал' }).waitFor();
  const copied = await p.page.evaluate(() => {
    const view = document.querySelector('.log-view');
    const range = document.createRange();
    range.selectNodeContents(view);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    const data = new DataTransfer();
    view.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
    return data.getData('text/plain').split('\n').length;
  });
  assert.equal(copied, 20000);
  await p.page.locator('.toast').getByText(/Скопирован весь лог/).waitFor();
  await p.done();
});

test('the sidebar announces changes of state only, and the outcomes speak as the signal lists do', async () => {
  const p = await panel({ options: { healthMs: 150 }, fixtures: {
    load_config: config({ veltrin_session: 's' }),
    health_quick: { __sequence: [ok({ ok: true }, 9), ok({ ok: true }, 17), ok({ ok: true }, 23)] },
  } });
  await p.page.locator('#conn .conn-text').getByText('Подключено').waitFor();
  await p.page.evaluate(() => {
    window.__announced = 0;
    new MutationObserver((list) => { window.__announced += list.length; })
      .observe(document.querySelector('#conn .conn-text'), { childList: true, characterData: true, subtree: true });
  });
  await p.page.locator('#conn').getByText('· 23 мс').waitFor();
  assert.equal(await p.page.evaluate(() => window.__announced), 0, 'a new latency is not announced');
  assert.equal(await p.page.locator('#conn .conn-ms').getAttribute('aria-hidden'), 'true');

  const veltrin = await p.section('veltrin');
  await veltrin.getByRole('tab', { name: 'Исходы' }).click();
  const table = veltrin.getByRole('table', { name: 'Исходы сигналов' });
  await table.locator('tbody tr').first().waitFor();
  assert.deepEqual(await table.locator('tbody td:nth-child(6) .pill').allInnerTexts(), ['TP', 'стоп']);
  assert.ok(await table.locator('tbody tr').first().locator('td').nth(3).evaluate((td) => td.classList.contains('right')), 'prices align right');
  await p.done();
});
