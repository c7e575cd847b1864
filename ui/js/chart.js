// Candle charts. The chart library lives in ui/vendor/ (copied there at build time, never
// loaded from the network). When it is missing the page draws a plain SVG candle chart and
// says so, so a chart never leaves an empty box.
//
// The library reads candle times as UTC: it puts its day ticks at UTC midnight and labels its
// axis in UTC. So the chart is given the user's wall-clock time as if it were UTC (chartTime):
// day ticks fall on local midnight, and the labels below read those times back as UTC, which
// is the local time. Its prices get the Russian decimal comma.
import { h } from './dom.js';
import { fmtPrice, priceDigits, zoneLabel } from './format.js';

const LIB_URL = new URL('../vendor/lightweight-charts.standalone.production.mjs', import.meta.url).href;
let libPromise = null;

export function loadChartLibrary() {
  if (!libPromise) libPromise = import(LIB_URL).catch(() => null);
  return libPromise;
}

// A moment in Unix seconds as the chart's time: the local wall-clock time of that moment,
// counted as if it were UTC (daylight saving included, as of that moment).
export function chartTime(seconds) {
  const t = Math.floor(Number(seconds));
  return t - new Date(t * 1000).getTimezoneOffset() * 60;
}

export function candlesOf(data) {
  const raw = Array.isArray(data) ? data : (data && (data.candles || data.items || data.data)) || [];
  const out = [];
  for (const c of raw) {
    let time;
    let open;
    let high;
    let low;
    let close;
    if (Array.isArray(c)) [time, open, high, low, close] = c;
    else ({ time, open, high, low, close } = c || {});
    if (time === undefined && c) time = c.t ?? c.ts ?? c.timestamp;
    let t = typeof time === 'string' ? Date.parse(time) / 1000 : Number(time);
    if (t > 1e12) t = t / 1000;
    const o = Number(open);
    const hi = Number(high);
    const lo = Number(low);
    const cl = Number(close);
    if ([t, o, hi, lo, cl].every(Number.isFinite)) out.push({ time: chartTime(t), open: o, high: hi, low: lo, close: cl });
  }
  out.sort((a, b) => a.time - b.time);
  // The library refuses repeated times; keep the last candle of a time.
  return out.filter((c, i) => i === out.length - 1 || out[i + 1].time !== c.time);
}

// Levels drawn across the chart: entry, targets and stop when the answer has them.
function levelsOf(data) {
  const levels = [];
  if (!data || typeof data !== 'object') return levels;
  const entry = Number(data.entry ?? data.entry_price);
  if (Number.isFinite(entry)) levels.push({ price: entry, title: 'Вход', color: '#6ea8ff' });
  const targets = Array.isArray(data.targets) ? data.targets : [];
  targets.forEach((t, i) => {
    const p = Number(typeof t === 'object' && t ? t.price : t);
    if (Number.isFinite(p)) levels.push({ price: p, title: `TP${i + 1}`, color: '#3ecf8e' });
  });
  const stop = Number(data.stop ?? data.stop_loss);
  if (Number.isFinite(stop)) levels.push({ price: stop, title: 'Стоп', color: '#ff5d5d' });
  return levels;
}

const WALL = { timeZone: 'UTC' }; // chart times hold the local wall clock as UTC

// Library tick kinds: 0 year, 1 month, 2 day of month, 3 time, 4 time with seconds; the time
// is a chart time (chartTime).
export function axisLabel(seconds, kind) {
  const d = new Date(Number(seconds) * 1000);
  if (kind === 0) return String(d.getUTCFullYear());
  if (kind === 1) return d.toLocaleDateString('ru-RU', { ...WALL, month: 'short' });
  if (kind === 2) return d.toLocaleDateString('ru-RU', { ...WALL, day: 'numeric', month: 'short' });
  if (kind === 4) return d.toLocaleTimeString('ru-RU', { ...WALL, hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return d.toLocaleTimeString('ru-RU', { ...WALL, hour: '2-digit', minute: '2-digit' });
}

// The crosshair's label: local date and time of a chart time.
export function crosshairLabel(seconds) {
  const d = new Date(Number(seconds) * 1000);
  return `${d.toLocaleDateString('ru-RU', { ...WALL, day: '2-digit', month: '2-digit' })} ${d.toLocaleTimeString('ru-RU', { ...WALL, hour: '2-digit', minute: '2-digit' })}`;
}

// Ends the current task: the page can paint and take input before the rest of the work.
function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Library charts alive now; a closed view must leave none behind.
let alive = 0;
export function liveChartCount() {
  return alive;
}

export class CandleChart {
  constructor(box) {
    this.box = box;
    this.chart = null;
    this.series = null;
    this.candles = [];
    this.fallback = false;
    this.closed = false;
    this.drawing = 0;
    this.livePrice = null; // the newest live price, also when it came before the candles
    box.candleChart = this;
  }

  // The work is split over a few tasks (reading the candles, making the chart, giving it the
  // data) so that a long answer never holds the page for one long task; a newer render or a
  // close in between wins.
  async render(data) {
    if (this.closed) return;
    this.drawing += 1;
    const mine = this.drawing;
    const stale = () => this.closed || mine !== this.drawing;
    await nextTask();
    if (stale()) return;
    const candles = candlesOf(data);
    this.candles = candles;
    // The live price that came first is the last candle's close, as the price card shows it.
    if (this.livePrice !== null && candles.length) this.moveLast(this.livePrice);
    this.dispose();
    this.box.replaceChildren();
    if (!candles.length) {
      this.box.append(h('div', { class: 'empty' }, 'Нет свечей для этого таймфрейма'));
      return;
    }
    const lib = await loadChartLibrary();
    // Closed, or asked to draw something newer, while the library was loading.
    if (stale()) return;
    if (!lib || typeof lib.createChart !== 'function') {
      this.fallback = true;
      this.drawSvg(candles, levelsOf(data));
      return;
    }
    this.fallback = false;
    await nextTask();
    if (stale()) return;
    const precision = priceDigits(candles[candles.length - 1].close);
    const chart = lib.createChart(this.box, {
      autoSize: true,
      layout: { background: { type: lib.ColorType ? lib.ColorType.Solid : 'solid', color: '#0b0b0d' }, textColor: '#9a9aa7',
        fontFamily: 'system-ui, sans-serif', attributionLogo: false },
      grid: { vertLines: { color: '#17171c' }, horzLines: { color: '#17171c' } },
      rightPriceScale: { borderColor: '#26262d' },
      timeScale: { borderColor: '#26262d', timeVisible: true, secondsVisible: false, tickMarkFormatter: axisLabel },
      crosshair: { mode: lib.CrosshairMode ? lib.CrosshairMode.Normal : 0 },
      localization: { locale: 'ru-RU', timeFormatter: crosshairLabel, priceFormatter: (p) => fmtPrice(p, precision) },
    });
    alive += 1;
    this.chart = chart;
    await nextTask();
    // A close or a newer render has removed the chart made above.
    if (stale()) return;
    const opts = { upColor: '#3ecf8e', downColor: '#ff5d5d', borderVisible: false, wickUpColor: '#3ecf8e', wickDownColor: '#ff5d5d',
      priceFormat: { type: 'price', precision, minMove: 10 ** -precision } };
    const series = lib.CandlestickSeries && chart.addSeries
      ? chart.addSeries(lib.CandlestickSeries, opts)
      : chart.addCandlestickSeries(opts);
    series.setData(candles);
    for (const l of levelsOf(data)) {
      series.createPriceLine({ price: l.price, color: l.color, lineWidth: 1, lineStyle: 2, axisLabelVisible: true, title: l.title });
    }
    const created = data && data.created_ts !== undefined ? chartTime(data.created_ts) : NaN;
    if (Number.isFinite(created) && lib.createSeriesMarkers) {
      const first = candles[0].time;
      if (created >= first) {
        const at = candles.reduce((best, c) => (c.time <= created ? c.time : best), first);
        lib.createSeriesMarkers(series, [{ time: at, position: 'belowBar', color: '#e8b04b', shape: 'arrowUp', text: 'сигнал' }]);
      }
    }
    chart.timeScale().fitContent();
    this.series = series;
  }

  // Moves the last candle with a live price.
  updatePrice(price) {
    const p = Number(price);
    if (!Number.isFinite(p)) return;
    this.livePrice = p;
    const next = this.moveLast(p);
    if (next && this.series) {
      try { this.series.update(next); } catch { /* a stale candle is not worth an error */ }
    }
  }

  moveLast(p) {
    if (!this.candles.length) return null;
    const last = this.candles[this.candles.length - 1];
    const next = { ...last, close: p, high: Math.max(last.high, p), low: Math.min(last.low, p) };
    this.candles[this.candles.length - 1] = next;
    return next;
  }

  drawSvg(candles, levels) {
    const W = 600;
    const H = 300;
    const pad = { l: 8, r: 64, t: 26, b: 14 };
    const shown = candles.slice(-120);
    let lo = Math.min(...shown.map((c) => c.low), ...levels.map((l) => l.price));
    let hi = Math.max(...shown.map((c) => c.high), ...levels.map((l) => l.price));
    if (hi === lo) { hi += 1; lo -= 1; }
    const y = (p) => pad.t + (hi - p) / (hi - lo) * (H - pad.t - pad.b);
    const step = (W - pad.l - pad.r) / shown.length;
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', `0 0 ${W} ${H}`);
    svg.setAttribute('preserveAspectRatio', 'none');
    svg.setAttribute('role', 'img');
    svg.setAttribute('aria-label', 'Упрощённый свечной график');
    const add = (tag, attrs) => {
      const el = document.createElementNS(ns, tag);
      for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
      svg.append(el);
      return el;
    };
    shown.forEach((c, i) => {
      const x = pad.l + i * step + step / 2;
      const color = c.close >= c.open ? '#3ecf8e' : '#ff5d5d';
      add('line', { x1: x, x2: x, y1: y(c.high), y2: y(c.low), stroke: color, 'stroke-width': 1 });
      const top = y(Math.max(c.open, c.close));
      add('rect', { x: x - step * 0.35, y: top, width: Math.max(1, step * 0.7), height: Math.max(1, y(Math.min(c.open, c.close)) - top), fill: color });
    });
    for (const l of levels) {
      add('line', { x1: pad.l, x2: W - pad.r, y1: y(l.price), y2: y(l.price), stroke: l.color, 'stroke-dasharray': '4 4', 'stroke-width': 1 });
      const t = add('text', { x: W - pad.r + 4, y: y(l.price) + 4, fill: l.color, 'font-size': 11 });
      t.textContent = `${l.title} ${fmtPrice(l.price)}`;
    }
    this.box.append(h('div', { class: 'chart-note', 'data-fallback': 'true' },
      `Упрощённый график · время ${zoneLabel()}`), svg);
  }

  dispose() {
    if (this.chart) {
      alive -= 1;
      try { this.chart.remove(); } catch { /* already gone */ }
    }
    this.chart = null;
    this.series = null;
  }

  // For good: a render still waiting for the library draws nothing.
  close() {
    this.closed = true;
    this.dispose();
  }
}
