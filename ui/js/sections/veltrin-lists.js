// The Veltrin lists: signals, outcomes with their statistics, tracked signals (current price
// and PnL refreshed while shown) and the ban list. Each list has its own loader, so a slow
// answer to an older choice never lands under a newer one.
import { call, listOf } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox } from '../messages.js';
import { busy } from '../feedback.js';
import { sidePill, stat, statusPill } from '../display.js';
import { fmtTime, fmtPrice, fmtPct, pctClass, fmtNum, listSummary, zoneLabel } from '../format.js';
import { openDetail } from '../detail.js';
import { signalTable } from '../signal-table.js';
import { dataTable, col, redrawKeepingFocus } from '../table.js';
import { createLoader } from '../loader.js';
import { options } from '../options.js';
import { on, NEW_SIGNALS } from '../events.js';

const PERIODS = [[24, '24 часа'], [72, '3 дня'], [168, '7 дней'], [720, '30 дней']];
export const OUTCOMES_LIMIT = 200;

function periodSelect() {
  return h('select', { 'aria-label': 'Период' }, PERIODS.map(([v, t]) => h('option', { value: String(v), selected: v === 168 }, t)));
}

function refreshButton(text = '↻ Загрузить') {
  return h('button', { class: 'btn btn-primary', type: 'button' }, text);
}

function pane(label, ...children) {
  return h('div', { role: 'tabpanel', 'aria-label': label, hidden: true }, ...children);
}

export function signalsPane() {
  const hours = periodSelect();
  const limit = h('select', { 'aria-label': 'Лимит' }, [50, 100, 200, 500].map((v) => h('option', { value: String(v), selected: v === 200 }, `до ${v}`)));
  const btn = refreshButton();
  const msg = msgBox();
  const summary = h('span', { class: 'muted small', id: 'veltrin-signals-summary' });
  const stamp = h('span', { class: 'muted small stamp' });
  const box = h('div');
  let fresh = new Set();
  const el = pane('Сигналы Veltrin', h('div', { class: 'row', style: 'margin-bottom:12px' }, hours, limit, btn, summary, stamp), msg, box);
  const loader = createLoader({
    msg,
    stamp,
    everyMs: options.listMs,
    fetch: () => {
      const want = [Number(hours.value), Number(limit.value)];
      return call('veltrin_signals', ...want).then((res) => ({ ...res, want }));
    },
    render: (res) => {
      const items = listOf(res.data);
      summary.textContent = listSummary(items.length, items.length, res.want[1]);
      redrawKeepingFocus(box, () => clear(box, items.length ? signalTable(items, {
        columns: ['time', 'symbol', 'side', 'price', 'change', 'tf', 'status'],
        label: 'Сигналы Veltrin',
        newKeys: fresh,
        onOpen: (it) => openDetail('veltrin', it),
      }) : h('div', { class: 'card empty' }, 'Сигналов за период нет')));
    },
    onError: () => clear(box),
  });
  btn.addEventListener('click', () => busy(btn, loader.load, { label: 'Загрузка' }));
  hours.addEventListener('change', loader.load);
  limit.addEventListener('change', loader.load);
  on(NEW_SIGNALS, (e) => {
    if (e.detail.family !== 'veltrin') return;
    fresh = new Set(e.detail.items.map((it) => String(it.id)));
    if (!el.hidden && el.isConnected && el.closest('.section.active')) loader.load();
  });
  return { el, show: loader.show, hide: loader.hide };
}

// An outcome's result in the words and colours of the signal lists ("TP1" where the number of
// the target hit is known).
function resultPill(i) {
  const hits = Number(i.tp_hits);
  return statusPill(i.result === 'tp' && hits > 0 ? `tp${hits}` : i.result);
}

export function outcomesPane() {
  const hours = periodSelect();
  const btn = refreshButton();
  const msg = msgBox();
  const stamp = h('span', { class: 'muted small stamp' });
  const note = h('div', { class: 'msg msg-info', id: 'outcomes-cut' });
  const stats = h('div', { class: 'grid grid-4', style: 'margin-bottom:14px' });
  const box = h('div');
  const el = pane('Исходы сигналов', h('div', { class: 'row', style: 'margin-bottom:12px' }, hours, btn, stamp), msg, note, stats, box);
  const loader = createLoader({
    msg,
    stamp,
    everyMs: options.listMs,
    fetch: () => call('veltrin_signals_outcomes', Number(hours.value), OUTCOMES_LIMIT),
    render: (res) => {
      const items = listOf(res.data);
      const tp = items.filter((i) => i.result === 'tp').length;
      const sl = items.filter((i) => i.result === 'sl').length;
      const avg = items.length ? items.reduce((s, i) => s + (Number(i.pnl_pct) || 0), 0) / items.length : 0;
      // The server gives at most OUTCOMES_LIMIT outcomes: a full page means the period held more.
      note.textContent = items.length >= OUTCOMES_LIMIT
        ? `Статистика посчитана по последним ${OUTCOMES_LIMIT} исходам: за выбранный период их больше, более ранние не вошли. Выберите меньший период для точных цифр.`
        : '';
      clear(stats, stat('Сигналов', fmtNum(items.length)), stat('Тейк-профит', fmtNum(tp), { cls: 'pos' }), stat('Стоп', fmtNum(sl), { cls: 'neg' }),
        stat('Средний PnL', fmtPct(avg.toFixed(2)), { cls: pctClass(avg) }));
      redrawKeepingFocus(box, () => clear(box, items.length ? dataTable(items, [
        col(`Время, ${zoneLabel()}`, (i) => fmtTime(i.created_at), 'num'),
        col('Символ', (i) => h('b', {}, i.symbol ?? '—')),
        col('Сторона', (i) => sidePill(i.side)),
        col('Вход', (i) => fmtPrice(i.entry), 'num right'),
        col('Выход', (i) => fmtPrice(i.exit_price), 'num right'),
        col('Итог', resultPill),
        col('PnL', (i) => h('td', { class: `num right ${pctClass(i.pnl_pct)}` }, fmtPct(i.pnl_pct)), 'num right'),
        col('Макс. PnL', (i) => h('td', { class: `num right ${pctClass(i.max_pnl_pct)}` }, fmtPct(i.max_pnl_pct)), 'num right'),
      ], { label: 'Исходы сигналов' }) : h('div', { class: 'card empty' }, 'Исходов за период нет')));
    },
    onError: () => {
      clear(box);
      clear(stats);
      note.textContent = '';
    },
  });
  btn.addEventListener('click', () => busy(btn, loader.load, { label: 'Загрузка' }));
  hours.addEventListener('change', loader.load);
  return { el, show: loader.show, hide: loader.hide };
}

export function trackingPane() {
  const btn = refreshButton('↻ Обновить');
  const msg = msgBox();
  const stamp = h('span', { class: 'muted small stamp', title: 'Текущая цена и PnL обновляются сами, пока вкладка открыта' });
  const box = h('div');
  const el = pane('Трекинг Veltrin', h('div', { class: 'row', style: 'margin-bottom:12px' }, btn, stamp), msg, box);
  const loader = createLoader({
    msg,
    stamp,
    everyMs: options.trackingMs,
    fetch: () => call('veltrin_tracking'),
    render: (res) => {
      const items = listOf(res.data);
      redrawKeepingFocus(box, () => clear(box, items.length ? signalTable(items, {
        columns: ['time', 'symbol', 'side', 'entry', 'current', 'pnl', 'status'],
        label: 'Трекинг Veltrin',
        onOpen: (it) => openDetail('veltrin', it),
      }) : h('div', { class: 'card empty' }, 'Нет сигналов в трекинге')));
    },
    onError: () => clear(box),
  });
  btn.addEventListener('click', () => busy(btn, loader.load, { label: 'Обновление' }));
  return { el, show: loader.show, hide: loader.hide };
}

export function bansPane() {
  const btn = refreshButton('↻ Обновить');
  const msg = msgBox();
  const box = h('div');
  const el = pane('Бан-лист Veltrin', h('div', { class: 'row', style: 'margin-bottom:12px' }, btn), msg, box);
  const loader = createLoader({
    msg,
    fetch: () => call('veltrin_ban_list'),
    render: (res) => {
      const items = listOf(res.data);
      clear(box, items.length ? dataTable(items, [
        col('Символ', (b) => h('b', {}, typeof b === 'string' ? b : b.symbol)),
        col('Причина', (b) => b.reason ?? ''),
      ], { label: 'Бан-лист Veltrin' }) : h('div', { class: 'card empty' }, 'Бан-лист пуст'));
    },
    onError: () => clear(box),
  });
  btn.addEventListener('click', () => busy(btn, loader.load, { label: 'Обновление' }));
  return { el, show: loader.show, hide: loader.hide };
}
