// The detail view of one tracked signal, shared by the administrator and Veltrin sections:
// detail, candle chart with a time-frame picker, and the live state refreshed while open.
import { call } from './api.js';
import { CandleChart } from './chart.js';
import { h, clear } from './dom.js';
import { msgBox, showMsg, clearMsg, errorBox } from './messages.js';
import { toast } from './feedback.js';
import { switchControl, tabStrip } from './controls.js';
import { kv, sidePill, statusPill, stat } from './display.js';
import { fmtPrice, fmtPct, pctClass, fmtTime, zoneLabel } from './format.js';
import { options } from './options.js';
import { whileShown } from './presence.js';
import { on, PRESENCE } from './events.js';

const OPS = {
  admin: { detail: 'tracking_detail', chart: 'tracking_chart', live: 'tracking_live' },
  veltrin: { detail: 'veltrin_tracking_detail', chart: 'veltrin_tracking_chart', live: 'veltrin_tracking_live' },
};
const TIMEFRAMES = [['1m', '1м'], ['5m', '5м'], ['15m', '15м'], ['1h', '1ч'], ['4h', '4ч'], ['1d', '1д']];

let current = null;

export function closeDetail() {
  if (!current) return;
  const c = current;
  current = null;
  c.timer?.stop();
  c.chart.close();
  c.drawer.hidden = true;
  c.drawer.replaceChildren();
  document.removeEventListener('keydown', c.onKey, true);
  openerAgain(c)?.focus();
}

// The element the detail was opened from, or, when its list was drawn anew meanwhile, the same
// signal's row in the new list.
function openerAgain(c) {
  if (c.opener && document.contains(c.opener)) return c.opener;
  if (!c.openerId || !c.openerList || !document.contains(c.openerList)) return null;
  const wrap = c.openerList.querySelector('.table-window');
  if (wrap?.revealRow) return wrap.revealRow(c.openerId);
  return c.openerList.querySelector(`tr[data-id="${CSS.escape(c.openerId)}"]`);
}

export function isDetailOpen() {
  return !!current;
}

// item: the list entry (symbol, side, tracking, ...); onTracking(enabled) after a switch.
export function openDetail(family, item, { onTracking } = {}) {
  closeDetail();
  const ops = OPS[family];
  const id = String(item.id);
  const drawer = document.getElementById('drawer');
  const msg = msgBox();
  const chartBox = h('div', { class: 'chart-box', 'aria-label': 'График свечей' });
  const chart = new CandleChart(chartBox);
  const liveBox = h('div', { class: 'live-grid' });
  const infoBox = h('div', {}, h('div', { class: 'muted' }, 'Загрузка…'));
  const eventsBox = h('div');
  const closeBtn = h('button', { class: 'btn btn-ghost', 'aria-label': 'Закрыть (Esc)', title: 'Закрыть (Esc)' }, '✕');
  const title = h('h2', { id: 'drawer-title' }, `${item.symbol || 'Сигнал'} · #${id}`);
  let tf = '1m';

  const head = h('div', { class: 'drawer-head' }, sidePill(item.side), title);
  if (family === 'admin') {
    const sw = switchControl('Трекинг', !!item.tracking, async (on, input) => {
      input.disabled = true;
      const res = await call('set_tracking', id, on);
      input.disabled = false;
      if (!res.ok) {
        input.checked = !on;
        showMsg(msg, 'error', res.error);
        return;
      }
      item.tracking = on;
      toast(on ? `Трекинг ${item.symbol} включён` : `Трекинг ${item.symbol} выключен`, 'ok', 3000);
      onTracking?.(on);
    }, { 'aria-label': 'Трекинг сигнала' });
    head.append(sw);
  }
  head.append(closeBtn);

  const tfStrip = tabStrip(TIMEFRAMES, (value) => {
    tf = value;
    loadChart();
  }, 'Таймфрейм графика');

  clear(drawer, head, h('div', { class: 'drawer-body' },
    msg,
    liveBox,
    h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'График'),
      h('span', { class: 'muted small zone-note', title: 'Время на графике и в карточке — ваш часовой пояс' }, `Время: ${zoneLabel()}`)),
    tfStrip, chartBox),
    h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'Детали')), infoBox),
    eventsBox));
  drawer.hidden = false;
  drawer.dataset.family = family;
  drawer.dataset.id = id;

  const opener = document.activeElement;
  const state = { drawer, chart, timer: null, opener, onKey: null, liveBusy: false,
    openerId: opener?.closest?.('tr[data-id]')?.dataset.id ?? null, openerList: opener?.closest?.('section') ?? null };
  state.onKey = (e) => {
    if (e.key === 'Escape' && !document.querySelector('dialog[open]')) {
      e.preventDefault();
      closeDetail();
    }
  };
  document.addEventListener('keydown', state.onKey, true);
  closeBtn.addEventListener('click', closeDetail);
  current = state;
  closeBtn.focus();

  async function loadDetail() {
    const res = await call(ops.detail, id);
    if (current !== state) return;
    if (!res.ok) {
      clear(infoBox, h('div', { class: 'muted' }, 'Детали недоступны'));
      showMsg(msg, 'error', res.error);
      return;
    }
    const d = res.data || {};
    const targets = Array.isArray(d.targets) ? d.targets : [];
    clear(infoBox, kv([
      ['Символ', d.symbol ?? item.symbol],
      ['Направление', sidePill(d.side ?? item.side)],
      ['Статус', statusPill(d.status ?? item.status)],
      ['Вход', fmtPrice(d.entry ?? d.price ?? item.price)],
      ['Цели', h('div', { class: 'targets' }, targets.length ? targets.map((t, i) => {
        const price = typeof t === 'object' && t ? t.price : t;
        const hit = typeof t === 'object' && t ? t.hit : false;
        return h('span', { class: `pill ${hit ? 'pill-tp' : 'pill-muted'}` }, `TP${i + 1} ${fmtPrice(price)}${hit ? ' ✓' : ''}`);
      }) : '—')],
      ['Стоп', fmtPrice(d.stop)],
      ['Таймфрейм', d.timeframe],
      ['Стратегия', d.strategy],
      ['Оценка', d.score],
      ['Макс. PnL', d.max_pnl_pct !== undefined ? h('span', { class: pctClass(d.max_pnl_pct) }, fmtPct(d.max_pnl_pct)) : undefined],
      ['Мин. PnL', d.min_pnl_pct !== undefined ? h('span', { class: pctClass(d.min_pnl_pct) }, fmtPct(d.min_pnl_pct)) : undefined],
      ['Создан', fmtTime(d.created_at ?? d.created_ts ?? item.created_at)],
    ]));
    const events = Array.isArray(d.events) ? d.events : [];
    clear(eventsBox, events.length ? h('div', { class: 'card' },
      h('div', { class: 'card-head' }, h('h2', {}, 'События')),
      h('ul', { class: 'activity' }, events.slice().reverse().map((e) =>
        h('li', {}, h('time', {}, fmtTime(e.time)), h('span', {}, e.text ?? JSON.stringify(e)))))) : null);
  }

  async function loadChart() {
    const want = tf;
    clear(chartBox, h('div', { class: 'empty' }, h('span', { class: 'spinner' }), ' Загрузка графика…'));
    const res = await call(ops.chart, id, want);
    if (current !== state || want !== tf) return;
    if (!res.ok) {
      clear(chartBox, h('div', { class: 'empty' }, 'График недоступен'));
      showMsg(msg, 'error', res.error);
      return;
    }
    await chart.render(res.data);
  }

  async function loadLive() {
    if (state.liveBusy) return;
    state.liveBusy = true;
    const res = await call(ops.live, id);
    state.liveBusy = false;
    if (current !== state) return;
    if (!res.ok) {
      clear(liveBox, errorBox(res.error, { prefix: 'Текущее состояние' }));
      return;
    }
    const d = res.data || {};
    const pnl = d.pnl_pct ?? d.pnl;
    clear(liveBox,
      stat('Цена', fmtPrice(d.price ?? d.last)),
      stat('PnL', fmtPct(pnl), { cls: pctClass(pnl) }),
      stat('Статус', statusPill(d.status)),
      stat('Обновлено', fmtTime(d.updated_at ?? Date.now(), false)));
    chart.updatePrice(d.price ?? d.last);
  }

  clearMsg(msg);
  tfStrip.pick('1m', false);
  loadDetail();
  loadLive();
  state.refresh = loadLive;
  // The live price is for the eyes: its timer is off while the panel is hidden, and the price
  // comes at once on return.
  state.timer = whileShown(options.liveMs, loadLive);
}

on(PRESENCE, (e) => {
  if (e.detail.cameForward) current?.refresh?.();
});
