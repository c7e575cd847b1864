// Browser tests of the page with big answers: thousands of signals, a log of tens of thousands of
// lines and a long candle chart stay usable (only what is near the view is in the document) and
// keep the behaviour of the small ones: filter, keyboard, refresh, search and its counter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStaticServer, launch, openPanel } from './harness.mjs';
import { signal } from './fixtures.mjs';

let browser;
const servers = [];

before(async () => {
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await Promise.all(servers.map((s) => s.close()));
});

async function panel(fixtures) {
  const server = await startStaticServer();
  servers.push(server);
  const p = await openPanel(browser.context, server, { fixtures });
  p.done = async () => {
    assert.deepEqual(p.errors, [], 'the page logged no script errors');
    await p.page.close();
  };
  return p;
}

const ok = (data) => ({ ok: true, data, ms: 12 });
const now = Math.floor(Date.now() / 1000);
const SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT'];

// n signals, newest first; the oldest is the only ZZZUSDT.
function manySignals(n) {
  return Array.from({ length: n }, (_, i) => signal(50000 + i, {
    symbol: i === n - 1 ? 'ZZZUSDT' : SYMBOLS[i % SYMBOLS.length], price: 100 + i, entry: 100 + i,
    created_ts: now - i * 60, created_at: new Date((now - i * 60) * 1000).toISOString(),
  }));
}

test('signals: a list of 3,000 draws a window of rows, finds a row far down, scrolls, moves by keyboard and keeps its place on refresh', async () => {
  const n = 3000;
  const p = await panel({ signals: ok(manySignals(n)) });
  const sec = await p.section('signals');
  const table = sec.getByRole('table', { name: 'Сигналы бота' });
  await table.locator('tbody tr[data-id]').first().waitFor();
  assert.equal(await table.getAttribute('aria-rowcount'), String(n + 1), 'the table tells its whole size');
  const drawn = await table.locator('tbody tr[data-id]').count();
  assert.ok(drawn > 10 && drawn < 200, `only rows near the view are drawn (${drawn})`);
  assert.match(await sec.locator('#signals-summary').innerText(), /^3\s000 сигналов — список обрезан/);

  // The filter searches the whole list, not the drawn rows.
  await sec.getByRole('searchbox', { name: 'Фильтр сигналов' }).fill('zzz');
  await sec.locator(`tr[data-id="${50000 + n - 1}"]`).getByText('ZZZUSDT').waitFor();
  assert.equal(await sec.locator('tbody tr[data-id]').count(), 1);
  assert.match(await sec.locator('#signals-summary').innerText(), /^Показано 1 из 3000 /);
  await sec.getByRole('searchbox', { name: 'Фильтр сигналов' }).fill('');

  // Scrolling the box to its end shows the last rows under a header that stays in view.
  const wrap = sec.locator('.table-window');
  await wrap.evaluate((el) => { el.scrollTop = el.scrollHeight; });
  const last = sec.locator(`tr[data-id="${50000 + n - 1}"]`);
  await last.waitFor();
  assert.equal(await last.getAttribute('aria-rowindex'), String(n + 1));
  assert.ok(await last.isVisible());
  const [boxTop, headTop] = await wrap.evaluate((el) => [el.getBoundingClientRect().top, el.querySelector('th').getBoundingClientRect().top]);
  assert.ok(Math.abs(headTop - boxTop) < 3, 'the header stays at the top of the box');
  assert.ok(await sec.locator(`tr[data-id="${50000}"]`).count() === 0, 'rows far above are out of the document');

  // A periodic refresh keeps the place in the list.
  const loads = (await p.calls('signals')).length;
  await sec.getByRole('button', { name: '↻ Загрузить' }).click();
  await p.waitForCall('signals', loads + 1);
  await p.page.waitForFunction(() => !document.querySelector('#section-signals button.is-busy'));
  await last.waitFor();
  assert.ok(await wrap.evaluate((el) => el.scrollTop > 1000), 'the refreshed list is still scrolled down');

  // Keyboard: Home and End reach the ends through rows that are not drawn, the arrows step.
  await last.focus();
  await p.page.keyboard.press('Home');
  await p.page.waitForFunction(() => document.activeElement?.dataset?.id === '50000');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.id), '50001');
  await p.page.keyboard.press('End');
  await p.page.waitForFunction((id) => document.activeElement?.dataset?.id === id, String(50000 + n - 1));
  await p.page.keyboard.press('ArrowUp');
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.id), String(50000 + n - 2));
  await p.page.keyboard.press('PageUp');
  const paged = Number(await p.page.evaluate(() => document.activeElement.dataset.id));
  assert.ok(paged < 50000 + n - 4, `Page Up moves up by a page (${paged})`);
  await p.page.keyboard.press('Enter');
  await p.waitForCall('tracking_detail');
  assert.deepEqual((await p.calls('tracking_detail'))[0].args, [String(paged)]);
  await p.done();
});

test('logs: a log of 20,000 lines draws the lines near the view, searches the whole text and steps to a match far up', async () => {
  const levels = ['INFO', 'WARNING', 'DEBUG', 'ERROR'];
  const lines = Array.from({ length: 20000 }, (_, i) => `2026-01-01 10:00:00,000 ${levels[i % 4]} scanner: line ${i}${i === 7 ? ' needle early' : i === 15000 ? ' needle late' : ''}`);
  const p = await panel({ logs: ok(lines.join('\n') + '\n') });
  const sec = await p.section('logs');
  const view = sec.locator('.log-view');
  // The newest lines are shown first.
  await view.getByText(/scanner: line 19999\b/).waitFor();
  assert.ok(await view.getByText(/scanner: line 19999\b/).isVisible());
  const spans = await view.locator('span').count();
  assert.ok(spans < 2000, `only lines near the view are drawn (${spans})`);
  assert.equal(await view.locator('span.l-err').first().innerText().then((t) => /ERROR/.test(t)), true, 'lines keep their level colour');
  const drawnText = await view.innerText();
  assert.ok(!drawnText.includes('\n\n'), 'the drawn text reads as the log, without blank lines between blocks');

  const search = sec.locator('#logs-search');
  await search.fill('NEEDLE');
  await sec.getByText('1 / 2').waitFor();
  const current = view.locator('mark.current');
  assert.equal(await current.innerText(), 'needle');
  assert.match(await current.evaluate((m) => m.parentElement.textContent), /line 7 needle early/);
  assert.ok(await current.isVisible());
  await search.press('Enter');
  await sec.getByText('2 / 2').waitFor();
  assert.match(await current.evaluate((m) => m.parentElement.textContent), /line 15000 needle late/);
  await search.press('Shift+Enter');
  await sec.getByText('1 / 2').waitFor();

  // Typed and confirmed at once: Enter does not wait for the pause in typing.
  await search.fill('line 1999');
  await search.press('Enter');
  await sec.getByText('2 / 11').waitFor();
  await search.fill('no such text');
  await sec.getByText('не найдено').waitFor();
  assert.equal(await view.locator('mark').count(), 0);
  await search.press('Escape');
  await p.page.waitForFunction(() => !document.querySelector('#section-logs .num[aria-live]').textContent);
  await p.done();
});

test('chart: 5,000 candles are all given to the chart, open on the latest ones and close without a chart left behind', async () => {
  const candles = [];
  let close = 100;
  for (let i = 4999; i >= 0; i -= 1) {
    const open = close;
    close = open * (1 + Math.sin(i / 7) * 0.003);
    candles.push({ time: now - (now % 60) - i * 60, open, high: Math.max(open, close) * 1.001, low: Math.min(open, close) * 0.999, close });
  }
  const p = await panel({ tracking_chart: ok({ id: 1003, tf: '1m', candles, entry: 100, targets: [101], stop: 99 }) });
  const sec = await p.section('tracking');
  await sec.locator('tbody tr').first().click();
  const box = p.page.locator('#drawer .chart-box');
  await box.locator('canvas').first().waitFor();
  await p.page.waitForFunction(() => document.querySelector('#drawer .chart-box').candleChart?.series);
  const [to, given] = await box.evaluate((el) => [el.candleChart.chart.timeScale().getVisibleLogicalRange().to, el.candleChart.series.data().length]);
  assert.equal(given, 5000, 'every candle is given to the chart');
  assert.ok(to >= 4998, `the latest candle is in view (${to})`);
  await p.page.keyboard.press('Escape');
  await p.page.waitForFunction(async () => (await import('./js/chart.js')).liveChartCount() === 0);
  await p.done();
});
