// Browser tests of what a trader still tripped over: a deploy sent twice, dates a day off west
// of Moscow, English words and errors that blame the wrong thing, work done while the panel
// sits in the tray, and the windowed tables under the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer, launch, openPanel } from './harness.mjs';
import { SIGNALS, signal } from './fixtures.mjs';

const browsers = {};
const servers = [];

before(async () => {
  browsers.local = await launch();
});

after(async () => {
  for (const b of Object.values(browsers)) await b.close();
  await Promise.all(servers.map((s) => s.close()));
});

async function browserIn(timezoneId) {
  if (!browsers[timezoneId]) browsers[timezoneId] = await launch({ timezoneId });
  return browsers[timezoneId];
}

async function panel({ zone, ...opts } = {}) {
  const server = await startStaticServer();
  servers.push(server);
  const browser = zone ? await browserIn(zone) : browsers.local;
  const p = await openPanel(browser.context, server, opts);
  p.done = async () => {
    assert.deepEqual(p.errors, [], 'the page logged no script errors');
    await p.page.close();
  };
  return p;
}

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
