// The demo bot server (tools/) on a free port of 127.0.0.1: every endpoint the panel uses
// answers with the keys the page reads, tokens are checked, and failures can be injected.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startStaticServer, launch, openPanel, bridgeToServer } from './harness.mjs';

const BIN = process.env.DEMO_BOT_SERVER;
const skip = !BIN && 'DEMO_BOT_SERVER names no binary (run through ctest)';
const children = [];

// The server's address once it says it listens (its log goes to stderr); null when it ends
// first. Both streams are read for as long as the server runs, so a full pipe never stops it.
function listeningAddress(child) {
  return new Promise((resolve) => {
    let out = '';
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => {
        out += chunk;
        const found = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
        if (found) resolve(found[1]);
      });
    }
    child.on('exit', () => resolve(null));
  });
}

// Port 0: the server takes a free port itself and names it, so no port is picked and then raced.
async function startServer(...args) {
  const child = spawn(BIN, ['--port', '0', '--signal-every', '1', '--analyze-delay', '0.2', '--seed', '7', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const address = await listeningAddress(child);
  if (!address) throw new Error('demo server did not start');
  children.push(child);
  return address;
}

async function req(base, method, path, { body, admin = 'x', session = '' } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: { 'X-Admin-Token': admin, 'X-Veltrin-Session': session, ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}) },
    body: body !== undefined ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : {} };
}

let base;
before(async () => {
  if (!skip) base = await startServer();
});
after(() => {
  for (const c of children) c.kill('SIGTERM');
});

test('administrator endpoints answer with the keys the page reads', { skip }, async () => {
  const cases = [
    ['GET', '/api/health', (j) => j.status === 'ok'],
    ['GET', '/api/status', (j) => Array.isArray(j.recent) && typeof j.uptime_sec === 'number'],
    ['GET', '/api/settings', (j) => j.scan_interval_sec === 30],
    ['GET', '/api/ban-list', (j) => Array.isArray(j.items) && j.items.length >= 1],
    ['GET', '/api/signals?hours=168&limit=5', (j) => j.items.length === 5 && j.items.every((s) => s.id && s.symbol && s.side)],
    ['GET', '/api/logs?lines=7', (j) => j.text.trim().split('\n').length === 7],
    ['GET', '/api/tracking', (j) => j.items.every((s) => s.tracking === true)],
    ['GET', '/api/deploy/manifest', (j) => Array.isArray(j.files) && j.files.length > 0],
  ];
  for (const [method, path, check] of cases) {
    const r = await req(base, method, path);
    assert.equal(r.status, 200, path);
    assert.ok(check(r.json), `${path}: ${JSON.stringify(r.json).slice(0, 200)}`);
  }
  const id = (await req(base, 'GET', '/api/signals?hours=168&limit=1')).json.items[0].id;
  assert.equal((await req(base, 'PUT', `/api/tracking/${id}`, { body: { enabled: true } })).json.tracking, true);
  assert.equal((await req(base, 'GET', `/api/tracking/${id}`)).json.id, id);
  const chart = (await req(base, 'GET', `/api/tracking/${id}/chart?tf=15m`)).json;
  assert.ok(chart.candles.length > 50);
  assert.ok(chart.candles.every((c, i) => i === 0 || c.time - chart.candles[i - 1].time === 900), 'candles are 15 minutes apart');
  assert.equal(typeof (await req(base, 'GET', `/api/tracking/${id}/live`)).json.price, 'number');
  assert.equal((await req(base, 'GET', `/api/tracking/${id}/chart?tf=7x`)).status, 400);
  assert.equal((await req(base, 'GET', '/api/tracking/999999')).status, 404);
});

test('settings persist while it runs; bans, deploy and restart change what it reports', { skip }, async () => {
  assert.equal((await req(base, 'PUT', '/api/settings', { body: { scan_interval_sec: 2 } })).status, 400);
  assert.equal((await req(base, 'PUT', '/api/settings', { body: { scan_interval_sec: 45, extra: { a: 1 } } })).status, 200);
  const s = (await req(base, 'GET', '/api/settings')).json;
  assert.equal(s.scan_interval_sec, 45);
  assert.deepEqual(s.extra, { a: 1 });

  assert.equal((await req(base, 'POST', '/api/ban-list', { body: { symbol: 'dogeusdt', reason: 'шум' } })).status, 200);
  assert.ok((await req(base, 'GET', '/api/ban-list')).json.items.some((b) => b.symbol === 'DOGEUSDT' && b.reason === 'шум'));
  assert.equal((await req(base, 'DELETE', '/api/ban-list/DOGEUSDT')).status, 200);
  assert.equal((await req(base, 'DELETE', '/api/ban-list/DOGEUSDT')).status, 404);

  const dep = await req(base, 'POST', '/api/deploy/files', { body: { files: [{ path: 'bot/x.py', content_b64: Buffer.from('print(1)').toString('base64') }] } });
  assert.equal(dep.status, 200);
  assert.deepEqual(dep.json.written, [{ path: 'bot/x.py', bytes: 8 }]);
  assert.equal((await req(base, 'POST', '/api/deploy/files', { body: { files: [{ path: '../etc/passwd', content_b64: '' }] } })).status, 400);
  assert.equal((await req(base, 'POST', '/api/deploy/files', { body: { files: [] } })).status, 400);
  assert.ok((await req(base, 'GET', '/api/deploy/manifest')).json.files.some((f) => f.path === 'bot/x.py'));
  assert.equal((await req(base, 'POST', '/api/restart')).json.ok, true);
});

test('new signals appear over time', { skip }, async () => {
  const first = (await req(base, 'GET', '/api/signals?hours=1&limit=200')).json.items.length;
  let later = first;
  // New signals come every second or so (its clock ticks every 2 s): a generous limit, not a timing.
  for (let i = 0; i < 240 && later === first; i += 1) {
    await new Promise((r) => setTimeout(r, 250));
    later = (await req(base, 'GET', '/api/signals?hours=1&limit=200')).json.items.length;
  }
  assert.ok(later > first, 'a new signal appeared');
});

test('Veltrin: sessions, Analyzer with its limit and delay, lists, and 401 without a session', { skip }, async () => {
  assert.equal((await req(base, 'GET', '/api/veltrin/me')).status, 401);
  const guest = (await req(base, 'POST', '/api/veltrin/auth/guest', { body: { device_id: 'dev-1' } })).json;
  assert.ok(guest.session_token);
  assert.equal(guest.is_guest, true);
  const session = guest.session_token;
  assert.equal((await req(base, 'GET', '/api/veltrin/me', { session })).json.user_id, 'g-dev-1');
  for (const path of ['/api/veltrin/signals?hours=168&limit=10', '/api/veltrin/signals/outcomes?hours=168&limit=10', '/api/veltrin/tracking', '/api/veltrin/ban-list']) {
    const r = await req(base, 'GET', path, { session });
    assert.equal(r.status, 200, path);
    assert.ok(Array.isArray(r.json.items), path);
  }
  const refreshed = (await req(base, 'POST', '/api/veltrin/auth/refresh', { session, body: {} })).json.session_token;
  assert.equal((await req(base, 'GET', '/api/veltrin/me', { session: refreshed })).status, 200);

  const started = Date.now();
  const a = await req(base, 'POST', '/api/veltrin/analyze', { session, body: { query: 'BTC' } });
  assert.equal(a.status, 200);
  assert.ok(Date.now() - started >= 150, 'the Analyzer takes its time');
  assert.match(a.json.answer, /BTCUSDT/);
  assert.equal((await req(base, 'POST', '/api/veltrin/analyze', { session, body: { query: 'ошибка' } })).status, 502);
  let limited;
  for (let i = 0; i < 6 && !limited; i += 1) {
    const r = await req(base, 'POST', '/api/veltrin/analyze', { session, body: { query: 'eth' } });
    if (r.status === 429) limited = r;
  }
  assert.equal(limited?.json.error, 'Daily analyze limit reached');

  assert.equal((await req(base, 'POST', '/api/veltrin/auth/telegram', { body: { id: 5 } })).status, 400);
  assert.equal((await req(base, 'POST', '/api/veltrin/auth/telegram', { body: { id: 5, hash: 'h' } })).json.telegram_id, 5);
  assert.equal((await req(base, 'POST', '/api/veltrin/auth/site-link', { body: { link: 'https://x/veltrin/admin' } })).json.is_admin, true);
});

test('an administrator token and injected failures', { skip }, async () => {
  const guarded = await startServer('--token', 'secret', '--fail', '/api/logs');
  assert.equal((await req(guarded, 'GET', '/api/status', { admin: 'wrong' })).status, 401);
  assert.equal((await req(guarded, 'GET', '/api/status', { admin: 'secret' })).status, 200);
  const r = await req(guarded, 'GET', '/api/logs?lines=5', { admin: 'secret' });
  assert.equal(r.status, 503);
  assert.match(r.json.error, /--fail/);
});

test('the page shows what the demo bot server serves', { skip }, async () => {
  const browser = await launch();
  const ui = await startStaticServer();
  try {
    const p = await openPanel(browser.context, ui, { prepare: (page) => bridgeToServer(page, base) });
    await p.page.locator('#section-overview .activity li').first().waitFor();
    await p.screenshot('demo-overview');
    const sec = await p.section('signals');
    await sec.locator('tbody tr').nth(3).waitFor();
    await sec.locator('tbody tr').first().click();
    await p.page.locator('#drawer .live-grid .stat').first().waitFor();
    await p.page.locator('#drawer .chart-box canvas, #drawer .chart-box svg').first().waitFor();
    await p.screenshot('demo-signal-detail');
    await p.page.keyboard.press('Escape');
    const logs = await p.section('logs');
    await logs.locator('.log-view').getByText('INFO').first().waitFor();
    await p.screenshot('demo-logs');
    const v = await p.section('veltrin');
    await v.getByRole('button', { name: 'Войти как гость' }).click();
    await v.getByText('Вход выполнен').waitFor();
    await p.setFixture('load_config', { ok: true, data: { host: '127.0.0.1', port: 8765, token: '', veltrin_session: 'set', telegram_bot_username: '', notify_sound_enabled: true, admin_capable: false } });
    await v.getByRole('tab', { name: 'Анализер' }).click();
    await v.locator('#analyzer-query').fill('BTC');
    await v.getByRole('button', { name: 'Спросить' }).click();
    await v.locator('.answer').getByText('BTCUSDT').waitFor();
    await v.getByRole('tab', { name: 'Исходы' }).click();
    await v.getByRole('table', { name: 'Исходы сигналов' }).locator('tbody tr').first().waitFor();
    await p.screenshot('demo-veltrin-outcomes');
    assert.deepEqual(p.errors, []);
  } finally {
    await browser.close();
    await ui.close();
  }
});
