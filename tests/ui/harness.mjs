// Test support: serves ui/ from a small static server on 127.0.0.1, starts Debian's chromium
// through playwright-core with a fresh profile, and installs a mock window.panel.api that
// records every call and answers from fixtures.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { baseFixtures } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../ui');
export const ARTIFACTS = path.join(here, 'artifacts');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json' };

export function startStaticServer(root = UI_DIR) {
  const state = { blockVendor: false, requests: [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    state.requests.push(rel);
    const file = path.resolve(root, rel);
    if (!file.startsWith(root + path.sep) || (state.blockVendor && rel.startsWith('vendor/'))) {
      res.writeHead(404).end('not found');
      return;
    }
    fs.readFile(file, (err, body) => {
      if (err) {
        res.writeHead(404).end('not found');
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/index.html`, state, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// Runs in the page before its scripts. `early` installs the API before the page's scripts run
// (as a host that is quicker than the page); otherwise the test announces it with announce().
function mockScript({ fixtures, options, early }) {
  window.KORVAN_PANEL_OPTIONS = options;
  window.__calls = [];
  window.__fixtures = fixtures;
  const answer = (op) => {
    let f = window.__fixtures[op];
    if (f && Array.isArray(f.__sequence)) f = f.__sequence.length > 1 ? f.__sequence.shift() : f.__sequence[0];
    if (f === undefined) return Promise.resolve({ ok: false, error: `нет фикстуры для ${op}` });
    if (f && f.__reject) return Promise.reject(new Error(f.__reject));
    if (f && f.__delayMs) return new Promise((r) => setTimeout(() => r(JSON.parse(JSON.stringify(f.answer))), f.__delayMs));
    return Promise.resolve(JSON.parse(JSON.stringify(f)));
  };
  const api = new Proxy({}, {
    get(_, op) {
      if (typeof op !== 'string' || op === 'then') return undefined;
      return (...args) => {
        window.__calls.push({ op, args });
        return answer(op);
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

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvan-ui-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1100, height: 720 },
    locale: 'ru-RU',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page with the mock API. Returns helpers bound to the page.
export async function openPanel(context, server, { fixtures = {}, options = {}, early = false, announce = true } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text()); });
  await page.addInitScript(mockScript, {
    fixtures: { ...baseFixtures(), ...fixtures },
    options: { healthMs: 60000, pollMs: 60000, liveMs: 60000, logFollowMs: 400, overviewMs: 60000, ...options },
    early,
  });
  await page.goto(server.url);
  if (announce && !early) await page.evaluate(() => window.__announce());
  await page.waitForSelector('.nav-item');
  return helpers(page, errors);
}

export function helpers(page, errors) {
  return {
    page,
    errors,
    calls: (op) => page.evaluate((o) => window.__calls.filter((c) => !o || c.op === o), op),
    setFixture: (op, value) => page.evaluate(([o, v]) => { window.__fixtures[o] = v; }, [op, value]),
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
