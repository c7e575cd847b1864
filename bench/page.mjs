// The page with big answers, in headless Chromium through the browser harness of tests/ui: for
// each section, the time from the answer's arrival to the first paint that shows it, the time a
// filter takes to show its result, and the longest task (Long Tasks API, tasks of 50 ms and more)
// from the arrival to the end of the measurement.
//
// Sections are found as the harness's tests find them (the navigation's data-section, the
// section's search field, the first row of the tracking list); a section that cannot be driven
// is reported as not measured, with the reason.
import { launch, openPanel, startStaticServer } from '../tests/ui/harness.mjs';

const TIMEOUT_MS = 120000;

// Installed before the page's scripts: the answers of the big operations are made in the page
// (no large copy through the driver), and each call's answer time is recorded.
function bigAnswers({ n }) {
  const now = Math.floor(Date.now() / 1000);
  const sides = ['long', 'short'];
  const statuses = ['open', 'tp1', 'tp2', 'stop', 'closed'];
  const signals = () => Array.from({ length: n }, (_, i) => ({
    id: 100000 + i, type: i % 9 === 0 ? 'tp' : 'signal', symbol: `B${i % 50}USDT`, side: sides[i % 2],
    price: 100 + i, entry: 100 + i, targets: [101 + i, 102 + i], stop: 99 + i, change_pct: ((i % 17) - 8) / 2,
    volume_usdt: 1000000 + i * 10, timeframe: '15m', strategy: 'momentum', score: i % 100, status: statuses[i % 5],
    tp_hits: i % 3, tracking: i % 7 === 0, created_ts: now - i * 60, created_at: new Date((now - i * 60) * 1000).toISOString(),
  }));
  const levels = ['INFO', 'INFO', 'WARNING', 'DEBUG', 'ERROR'];
  const logs = () => Array.from({ length: n * 4 }, (_, i) => `2026-01-01 10:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')},000 ${levels[i % 5]} scanner: line ${i} symbol B${i % 50}USDT change ${(i % 13) - 6}%`).join('\n') + '\n';
  const candles = () => {
    const out = [];
    let close = 100;
    for (let i = n - 1; i >= 0; i -= 1) {
      const open = close;
      close = open * (1 + Math.sin(i / 7) * 0.003);
      out.push({ time: now - (now % 60) - i * 60, open, high: Math.max(open, close) * 1.001, low: Math.min(open, close) * 0.999, close, volume: 1000 + i });
    }
    return { id: 100000, tf: '1m', candles: out, entry: 100, targets: [101, 102], stop: 99, created_ts: now - n * 60 };
  };
  const make = { signals, logs, tracking_chart: candles };
  window.__arrivals = [];
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  window.__serverOps = Object.keys(make);
  window.__server = (op, args) => {
    // The new-signal poll asks for the last 100: a small answer keeps it out of the measurements.
    const data = op === 'signals' && args[1] === 100 ? [] : make[op]();
    window.__arrivals.push({ op, at: performance.now() });
    return Promise.resolve({ ok: true, data, ms: 5 });
  };
}

// In the page: resolves once `ready()` holds, with the time of the frame painted after it.
function paintedWhen(readySource) {
  // eslint-disable-next-line no-new-func
  const ready = new Function(`return (${readySource})();`);
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const tick = () => {
      if (ready()) {
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      } else if (performance.now() - started > 120000) {
        reject(new Error('the section never showed the data'));
      } else {
        requestAnimationFrame(tick);
      }
    };
    tick();
  });
}

async function measureFirstPaint(page, op, open, readySource) {
  const before = await page.evaluate(() => window.__arrivals.length);
  await open();
  await page.waitForFunction(([o, b]) => window.__arrivals.slice(b).some((a) => a.op === o), [op, before], { timeout: TIMEOUT_MS });
  const arrival = await page.evaluate(([o, b]) => window.__arrivals.slice(b).find((a) => a.op === o).at, [op, before]);
  const painted = await page.evaluate(paintedWhen, readySource);
  return { arrival, paintMs: painted - arrival };
}

// Types the query into the section's search field at once and waits until the section changes
// (debounced filters included), then for the frame painted after it.
async function measureFilter(page, sectionSelector, query) {
  return page.evaluate(([selector, q]) => new Promise((resolve, reject) => {
    const section = document.querySelector(selector);
    const input = section && section.querySelector('input[type="search"], input[type="text"]');
    if (!input) {
      reject(new Error('no search field in the section'));
      return;
    }
    let changed = false;
    const observer = new MutationObserver(() => { changed = true; });
    observer.observe(section, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class', 'hidden', 'style'] });
    const started = performance.now();
    input.value = q;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const tick = () => {
      if (changed) {
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - started), 0));
      } else if (performance.now() - started > 120000) {
        observer.disconnect();
        reject(new Error('the filter changed nothing'));
      } else {
        requestAnimationFrame(tick);
      }
    };
    requestAnimationFrame(tick);
  }), [sectionSelector, query]);
}

// Types the query key by key, as a trader does (a key every 90 ms), into the section's search
// field, then waits past the filter's pause for the result to be drawn. Answers the longest task
// from the first key to the end (Long Tasks API: 0 when none reached 50 ms).
async function measureTyping(page, sectionSelector, query) {
  const started = await page.evaluate(([selector, q]) => new Promise((resolve) => {
    const input = document.querySelector(selector).querySelector('input[type="search"], input[type="text"]');
    input.value = '';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    setTimeout(() => {
      const t0 = performance.now();
      let i = 0;
      const key = () => {
        input.value = q.slice(0, i + 1);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        i += 1;
        if (i < q.length) setTimeout(key, 90);
        else setTimeout(() => requestAnimationFrame(() => setTimeout(() => resolve(t0), 0)), 600);
      };
      key();
    }, 600);
  }), [sectionSelector, query]);
  return longestTaskSince(page, started);
}

async function longestTaskSince(page, since) {
  // Long tasks are reported a little after they end.
  await page.waitForTimeout(300);
  return page.evaluate((t) => Math.max(0, ...window.__longTasks.filter((e) => e.start + e.duration >= t).map((e) => e.duration)), since);
}

// Clicks the navigation in the page itself: a driver's click waits for the page to be idle,
// which would hide the very rendering being measured.
async function openSection(page, name) {
  await page.evaluate((n) => document.querySelector(`.nav-item[data-section="${n}"]`).click(), name);
  await page.waitForSelector(`#section-${name}.active`, { timeout: TIMEOUT_MS });
}

const SECTIONS = [
  {
    section: 'signals ("Сигналы")',
    op: 'signals',
    filter: 'b7usdt',
    typing: 'b7usdt',
    open: (p) => openSection(p.page, 'signals'),
    selector: '#section-signals',
    ready: "() => /B\\d+USDT/.test(document.querySelector('#section-signals')?.textContent || '')",
  },
  {
    section: 'log ("Логи"), lines ×4',
    op: 'logs',
    filter: 'warning',
    open: (p) => openSection(p.page, 'logs'),
    selector: '#section-logs',
    ready: "() => (document.querySelector('#section-logs')?.textContent || '').includes('scanner: line')",
  },
  {
    section: 'candle chart (tracking detail)',
    op: 'tracking_chart',
    filter: null,
    open: async (p) => {
      await openSection(p.page, 'tracking');
      const row = '#section-tracking tbody tr, #section-tracking [data-id]';
      await p.page.waitForSelector(row, { timeout: TIMEOUT_MS });
      await p.page.evaluate((selector) => document.querySelector(selector).click(), row);
    },
    selector: null,
    ready: "() => [...document.querySelectorAll('canvas, svg')].some((c) => c.closest('.chart-box, [class*=chart]') && c.getBoundingClientRect().width > 0)",
  },
];

async function measureSection(context, server, spec, n) {
  const p = await openPanel(context, server, { prepare: (page) => page.addInitScript(bigAnswers, { n }) });
  try {
    const first = await measureFirstPaint(p.page, spec.op, () => spec.open(p), spec.ready);
    const filterMs = spec.filter ? await measureFilter(p.page, spec.selector, spec.filter) : null;
    const longestTaskMs = await longestTaskSince(p.page, first.arrival);
    const typingTaskMs = spec.typing ? await measureTyping(p.page, spec.selector, spec.typing) : null;
    return { n, paintMs: first.paintMs, filterMs, longestTaskMs, typingTaskMs };
  } finally {
    await p.page.close();
  }
}

// Resolves with one entry per section: { section, filter, sizes: [{ n, paintMs, filterMs,
// longestTaskMs }] } or { section, error }.
export async function benchPageSections(sizes) {
  const server = await startStaticServer();
  const browser = await launch();
  const results = [];
  try {
    // One discarded run first, so that loading the page's files is not part of any measurement.
    await measureSection(browser.context, server, SECTIONS[0], sizes[0]).catch(() => {});
    for (const spec of SECTIONS) {
      try {
        const measured = [];
        for (const n of sizes) measured.push(await measureSection(browser.context, server, spec, n));
        results.push({ section: spec.section, filter: !!spec.filter, typing: !!spec.typing, sizes: measured });
        console.log(`  ${spec.section}: ${measured.map((m) => `×${m.n} paint ${Math.round(m.paintMs)} ms, filter ${m.filterMs === null ? '—' : Math.round(m.filterMs)} ms, longest task ${Math.round(m.longestTaskMs)} ms`).join('; ')}`);
      } catch (e) {
        results.push({ section: spec.section, error: e.message.split('\n')[0] });
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
  return results;
}
