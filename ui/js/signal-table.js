// The table of signals used by the signal and tracking lists: rows open the detail view with
// a click, Enter or Space; arrows move between rows; the tracking switch acts on its own.
import { call } from './api.js';
import {
  h, fmtTime, fmtPrice, fmtPct, pctClass, fmtMoney, sidePill, statusPill, switchControl, toast,
} from './dom.js';

const COLUMNS = {
  time: ['Время', (it) => h('td', { class: 'num' }, fmtTime(it.created_at ?? it.created_ts ?? it.time))],
  symbol: ['Символ', (it) => h('td', { style: 'white-space:nowrap' }, h('b', {}, it.symbol ?? '—'),
    it.type === 'tp' ? h('span', { class: 'pill pill-tp', style: 'margin-left:6px' }, 'TP') : null)],
  side: ['Сторона', (it) => h('td', {}, sidePill(it.side))],
  price: ['Цена', (it) => h('td', { class: 'num right' }, fmtPrice(it.price ?? it.entry)), 'right'],
  entry: ['Вход', (it) => h('td', { class: 'num right' }, fmtPrice(it.entry ?? it.price)), 'right'],
  current: ['Текущая', (it) => h('td', { class: 'num right' }, fmtPrice(it.current_price ?? it.last_price)), 'right'],
  change: ['Изм.', (it) => h('td', { class: `num right ${pctClass(it.change_pct)}` }, fmtPct(it.change_pct)), 'right'],
  pnl: ['PnL', (it) => h('td', { class: `num right ${pctClass(it.pnl_pct)}` }, fmtPct(it.pnl_pct)), 'right'],
  volume: ['Объём', (it) => h('td', { class: 'num right' }, fmtMoney(it.volume_usdt ?? it.volume)), 'right'],
  tf: ['ТФ', (it) => h('td', {}, it.timeframe ?? it.tf ?? '—')],
  score: ['Оценка', (it) => h('td', { class: 'num right' }, it.score ?? '—'), 'right'],
  status: ['Статус', (it) => h('td', {}, statusPill(it.status))],
};

export function signalTable(items, { columns, tracking = false, onOpen, onTracking, newKeys = new Set(), label = 'Сигналы' }) {
  const head = h('tr', {}, columns.map((c) => h('th', { scope: 'col', class: COLUMNS[c][2] || '' }, COLUMNS[c][0])),
    tracking ? h('th', { scope: 'col' }, 'Трекинг') : null);
  const body = h('tbody');
  for (const it of items) {
    const row = h('tr', { class: `clickable${newKeys.has(String(it.id)) ? ' is-new' : ''}`, tabindex: '0',
      dataset: { id: String(it.id ?? '') }, 'aria-label': `${it.symbol ?? ''} ${it.side ?? ''}, открыть детали` });
    for (const c of columns) row.append(COLUMNS[c][1](it));
    if (tracking) {
      const can = it.type !== 'tp' && it.id !== undefined;
      const sw = can ? switchControl('', !!it.tracking, async (on, input) => {
        input.disabled = true;
        const res = await call('set_tracking', String(it.id), on);
        input.disabled = false;
        if (!res.ok) {
          input.checked = !on;
          toast(`Трекинг ${it.symbol}: ${res.error}`, 'error');
          return;
        }
        it.tracking = on;
        toast(on ? `Трекинг ${it.symbol} включён` : `Трекинг ${it.symbol} выключен`, 'ok', 2500);
        onTracking?.(it, on);
      }, { 'aria-label': `Трекинг ${it.symbol ?? ''}` }) : h('span', { class: 'faint' }, '—');
      row.append(h('td', { class: 'cell-switch' }, sw));
    }
    row.addEventListener('click', (e) => {
      if (e.target.closest('.switch')) return;
      onOpen?.(it, row);
    });
    row.addEventListener('keydown', (e) => {
      if (e.target !== row) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        onOpen?.(it, row);
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const next = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
        next?.focus();
      }
    });
    body.append(row);
  }
  const table = h('table', { class: 'data', 'aria-label': label }, h('thead', {}, head), body);
  return h('div', { class: 'table-wrap' }, table);
}
