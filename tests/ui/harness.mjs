// Test support: serves ui/ from a small static server on 127.0.0.1, starts Debian's chromium
// through playwright-core with a fresh profile, and installs a mock window.panel.api that
// records every call and answers from fixtures.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { baseFixtures } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// KORVAN_UI_DIR serves another copy of the page (for example an older one, to see a test fail).
export const UI_DIR = process.env.KORVAN_UI_DIR ? path.resolve(process.env.KORVAN_UI_DIR) : path.resolve(here, '../../ui');
export const ARTIFACTS = path.join(here, 'artifacts');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json' };

// The chart library (ui/vendor/) can be refused (state.blockVendor) or held back until the test
// lets it through: holdVendor() parks its requests, vendorHeld() resolves once one is parked,
// releaseVendor() serves them and resolves when they have been sent.
export function startStaticServer(root = UI_DIR) {
  const state = { blockVendor: false, requests: [] };
  let holding = false;
  const parked = [];
  const waiting = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    state.requests.push(rel);
    const file = path.resolve(root, rel);
    if (!file.startsWith(root + path.sep) || (state.blockVendor && rel.startsWith('vendor/'))) {
      res.writeHead(404).end('not found');
      return;
    }
    const serve = () => new Promise((done) => {
      res.on('close', done);
      fs.readFile(file, (err, body) => {
        if (err) {
          res.writeHead(404).end('not found');
          return;
        }
        res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
        res.end(body);
      });
    });
    if (holding && rel.startsWith('vendor/')) {
      parked.push(serve);
      waiting.splice(0).forEach((wake) => wake());
      return;
    }
    serve();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/index.html`,
        state,
        holdVendor: () => { holding = true; },
        vendorHeld: () => (parked.length ? Promise.resolve() : new Promise((wake) => waiting.push(wake))),
        releaseVendor: () => {
          holding = false;
          return Promise.all(parked.splice(0).map((serve) => serve()));
        },
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}

// Runs in the page before its scripts. `early` installs the API before the page's scripts run
// (as a host that is quicker than the page); otherwise the test announces it with announce().
//
// No test sleeps for a fixed time. A held answer ({__held: true, answer}) is kept in
// window.__held until the test releases it. Every repeating timer of the page counts its runs
// in window.__ticks by its interval, so a test that shows that nothing happened waits for a
// timer of a known interval to run a few more times and then looks.
function mockScript({ fixtures, options, early }) {
  window.KORVAN_PANEL_OPTIONS = options;
  window.__calls = [];
  window.__fixtures = fixtures;
  window.__held = {};
  window.__ticks = {};
  const setIntervalOfPage = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => {
    if (typeof fn !== 'function') return setIntervalOfPage(fn, ms, ...rest);
    const every = Number(ms) || 0;
    return setIntervalOfPage((...args) => {
      try {
        fn(...args);
      } finally {
        window.__ticks[every] = (window.__ticks[every] || 0) + 1;
      }
    }, ms, ...rest);
  };
  // Lets the page finish what an answer started: its promise chains, the short tasks it splits
  // its work into, and the next frame.
  window.__settle = async () => {
    for (let i = 0; i < 3; i += 1) await new Promise((r) => setTimeout(r, 0));
    if (document.visibilityState === 'visible') await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  };
  const answer = (op, args) => {
    if (window.__server && window.__serverOps.includes(op)) return window.__server(op, args);
    let f = window.__fixtures[op];
    if (f && Array.isArray(f.__sequence)) f = f.__sequence.length > 1 ? f.__sequence.shift() : f.__sequence[0];
    if (f && f.__byHost) {
      // The server the panel talks to: the host of the last save_config, else the first one.
      const saves = window.__calls.filter((c) => c.op === 'save_config');
      f = f.__byHost[saves.length ? String(saves.at(-1).args[0]) : '127.0.0.1'];
    }
    if (f === undefined) return Promise.resolve({ ok: false, error: `нет фикстуры для ${op}` });
    if (f && f.__reject) return Promise.reject(new Error(f.__reject));
    if (f && f.__held) return new Promise((resolve) => { (window.__held[op] ||= []).push({ resolve, answer: f.answer }); });
    return Promise.resolve(JSON.parse(JSON.stringify(f)));
  };
  const api = new Proxy({}, {
    get(_, op) {
      if (typeof op !== 'string' || op === 'then') return undefined;
      return (...args) => {
        window.__calls.push({ op, args });
        return answer(op, args);
      };
    },
  });
  window.__announce = () => {
    window.panel = { api };
    window.dispatchEvent(new Event('panel-ready'));
  };
  if (early) {
    window.panel = { api };
    document.addEventListener('DOMContentLoaded', () => window.dispatchEvent(new Event('panel-ready')));
  }
}

// timezoneId pins the page's time zone (for example 'Europe/Moscow').
export async function launch({ timezoneId } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvan-ui-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1100, height: 720 },
    locale: 'ru-RU',
    timezoneId,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  // Every wait is for a state; the limit only ends a run that is stuck, so it is generous
  // enough for a machine busy with other work.
  context.setDefaultTimeout(60000);
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A `prepare` for openPanel: keeps the page's running repeating timers, so that a test can see
// which are running by their intervals (runningTimers: sorted).
export const keepRunningTimers = (page) => page.addInitScript(() => {
  const running = new Map();
  const set = window.setInterval.bind(window);
  const clear = window.clearInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => {
    const id = set(fn, ms, ...rest);
    running.set(id, Number(ms) || 0);
    return id;
  };
  window.clearInterval = (id) => {
    running.delete(id);
    clear(id);
  };
  window.__runningTimers = () => [...running.values()].sort((a, b) => a - b);
});
export const runningTimers = (p) => p.page.evaluate(() => window.__runningTimers());

// Opens the page with the mock API. Returns helpers bound to the page.
export async function openPanel(context, server, { fixtures = {}, options = {}, early = false, announce = true, prepare } = {}) {
  const page = await context.newPage();
  if (prepare) await prepare(page);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text()); });
  await page.addInitScript(mockScript, {
    fixtures: { ...baseFixtures(), ...fixtures },
    options: { healthMs: 60000, pollMs: 60000, liveMs: 60000, logFollowMs: 400, overviewMs: 60000, listMs: 60000,
      trackingMs: 60000, ...options },
    early,
  });
  await page.goto(server.url);
  if (announce && !early) await page.evaluate(() => window.__announce());
  await page.waitForSelector('.nav-item');
  return helpers(page, errors);
}

export function helpers(page, errors) {
  const waitForHeld = (op, count = 1) => page.waitForFunction(([o, n]) => (window.__held[o]?.length || 0) >= n, [op, count]);
  return {
    page,
    errors,
    calls: (op) => page.evaluate((o) => window.__calls.filter((c) => !o || c.op === o), op),
    setFixture: (op, value) => page.evaluate(([o, v]) => { window.__fixtures[o] = v; }, [op, value]),
    // From now on calls of `op` wait for release() with the answer they would have had.
    hold: (op) => page.evaluate((o) => { window.__fixtures[o] = { __held: true, answer: window.__fixtures[o] }; }, op),
    waitForHeld,
    // Answers the oldest held call of `op` (with `answer` when given) once there is one, and
    // returns when the page has dealt with it.
    release: async (op, ...answer) => {
      await waitForHeld(op);
      await page.evaluate(async ([o, given]) => {
        const call = window.__held[o].shift();
        call.resolve(JSON.parse(JSON.stringify(given.length ? given[0] : call.answer)));
        await window.__settle();
      }, [op, answer]);
    },
    // Waits until the page's repeating timers of this interval have run `count` more times.
    waitForTicks: async (everyMs, count) => {
      const from = await page.evaluate((ms) => window.__ticks[ms] || 0, everyMs);
      await page.waitForFunction(([ms, n]) => (window.__ticks[ms] || 0) >= n, [everyMs, from + count]);
    },
    section: async (name) => {
      await page.click(`.nav-item[data-section="${name}"]`);
      await page.waitForSelector(`#section-${name}.active`);
      return page.locator(`#section-${name}`);
    },
    waitForCall: (op, count = 1) => page.waitForFunction(([o, n]) => window.__calls.filter((c) => c.op === o).length >= n, [op, count]),
    screenshot: async (name) => {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
    },
  };
}

// The server operations of the panel API carried out against a real bot server over HTTP,
// with the paths, headers and answer shapes the panel uses; run in node, called from the page.
const SERVER_OPS = {
  health: () => ['GET', '/api/health'],
  health_quick: () => ['GET', '/api/health'],
  status: () => ['GET', '/api/status'],
  get_settings: () => ['GET', '/api/settings'],
  update_settings: (p) => ['PUT', '/api/settings', p || {}],
  ban_list: () => ['GET', '/api/ban-list'],
  add_ban: (s, r = '') => ['POST', '/api/ban-list', { symbol: s, reason: r }],
  remove_ban: (s) => ['DELETE', `/api/ban-list/${String(s).toUpperCase()}`],
  signals: (h = 168, l = 200) => ['GET', `/api/signals?hours=${h}&limit=${l}`, undefined, 'items'],
  restart: () => ['POST', '/api/restart'],
  deploy_manifest: () => ['GET', '/api/deploy/manifest'],
  deploy_files: (f) => ['POST', '/api/deploy/files', { files: f || [] }],
  logs: (n = 250) => ['GET', `/api/logs?lines=${n}`, undefined, 'text'],
  tracking: () => ['GET', '/api/tracking', undefined, 'items'],
  set_tracking: (id, on) => ['PUT', `/api/tracking/${encodeURIComponent(id)}`, { enabled: !!on }],
  tracking_detail: (id) => ['GET', `/api/tracking/${encodeURIComponent(id)}`],
  tracking_chart: (id, tf) => ['GET', `/api/tracking/${encodeURIComponent(id)}/chart?tf=${encodeURIComponent(tf || '1m')}`],
  tracking_live: (id) => ['GET', `/api/tracking/${encodeURIComponent(id)}/live`],
  veltrin_auth_guest: () => ['POST', '/api/veltrin/auth/guest', { device_id: 'test-device' }],
  veltrin_me: () => ['GET', '/api/veltrin/me'],
  veltrin_signals: (h = 168, l = 200) => ['GET', `/api/veltrin/signals?hours=${h}&limit=${l}`, undefined, 'items'],
  veltrin_signals_outcomes: (h = 168, l = 200) => ['GET', `/api/veltrin/signals/outcomes?hours=${h}&limit=${l}`, undefined, 'items'],
  veltrin_tracking: () => ['GET', '/api/veltrin/tracking', undefined, 'items'],
  veltrin_ban_list: () => ['GET', '/api/veltrin/ban-list'],
  veltrin_analyze: (q) => ['POST', '/api/veltrin/analyze', { query: String(q || '').trim() }],
  veltrin_tracking_detail: (id) => ['GET', `/api/veltrin/tracking/${encodeURIComponent(id)}`],
  veltrin_tracking_chart: (id, tf) => ['GET', `/api/veltrin/tracking/${encodeURIComponent(id)}/chart?tf=${encodeURIComponent(tf || '1m')}`],
  veltrin_tracking_live: (id) => ['GET', `/api/veltrin/tracking/${encodeURIComponent(id)}/live`],
};

export async function bridgeToServer(page, base) {
  const session = { token: '' };
  await page.exposeFunction('__server', async (op, args) => {
    const started = Date.now();
    const [method, p, body, key] = SERVER_OPS[op](...args);
    try {
      const res = await fetch(base + p, { method, headers: { 'X-Admin-Token': '', 'X-Veltrin-Session': session.token, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await res.text();
      const json = text ? JSON.parse(text) : {};
      if (res.status >= 400) return { ok: false, error: json.error || `${res.status} Error` };
      if (json.session_token) session.token = json.session_token;
      return { ok: true, data: key ? json[key] ?? (key === 'text' ? '' : []) : json, ms: Date.now() - started };
    } catch (e) {
      return { ok: false, error: e.message };
    }
  });
  await page.addInitScript((ops) => { window.__serverOps = ops; }, Object.keys(SERVER_OPS));
}

// One test file's browsers (the local one and one per pinned time zone) and static servers,
// closed after its tests. `panel({zone, ...options})` opens the page; `p.done()` checks that the
// page logged no script errors and closes it.
export function panelSuite() {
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
    p.server = server;
    p.done = async () => {
      assert.deepEqual(p.errors, [], 'the page logged no script errors');
      await p.page.close();
    };
    return p;
  }
  return { browsers, servers, panel };
}
