// The table of signals used by the signal and tracking lists: rows open the detail view with
// a click, Enter or Space; arrows move between rows; the tracking switch acts on its own.
import { call } from './api.js';
import { h } from './dom.js';
import { toast } from './feedback.js';
import { switchControl } from './controls.js';
import { sidePill, statusPill } from './display.js';
import { fmtTime, fmtPrice, fmtPct, pctClass, fmtMoney, zoneLabel } from './format.js';
import { dataTable, col } from './table.js';
import { describeError } from './errors.js';

const COLUMNS = {
  time: () => ({ ...col(`Время, ${zoneLabel()}`, (it) => fmtTime(it.created_at ?? it.created_ts ?? it.time), 'num'),
    hint: `Время вашего часового пояса (${zoneLabel()})` }),
  symbol: () => col('Символ', (it) => h('td', { style: 'white-space:nowrap' }, h('b', {}, it.symbol ?? '—'),
    it.type === 'tp' ? h('span', { class: 'pill pill-tp', style: 'margin-left:6px' }, 'TP') : null)),
  side: () => col('Сторона', (it) => sidePill(it.side)),
  price: () => col('Цена', (it) => fmtPrice(it.price ?? it.entry), 'num right'),
  entry: () => col('Вход', (it) => fmtPrice(it.entry ?? it.price), 'num right'),
  current: () => col('Текущая', (it) => fmtPrice(it.current_price ?? it.last_price), 'num right'),
  change: () => col('Изм.', (it) => h('td', { class: `num right ${pctClass(it.change_pct)}` }, fmtPct(it.change_pct)), 'num right'),
  pnl: () => col('PnL', (it) => h('td', { class: `num right ${pctClass(it.pnl_pct)}` }, fmtPct(it.pnl_pct)), 'num right'),
  volume: () => col('Объём', (it) => fmtMoney(it.volume_usdt ?? it.volume), 'num right'),
  tf: () => col('ТФ', (it) => it.timeframe ?? it.tf ?? '—'),
  score: () => col('Оценка', (it) => it.score ?? '—', 'num right'),
  status: () => col('Статус', (it) => statusPill(it.status)),
};

function trackingColumn(onTracking) {
  return col('Трекинг', (it) => {
    const can = it.type !== 'tp' && it.id !== undefined;
    const sw = can ? switchControl('', !!it.tracking, async (on, input) => {
      input.disabled = true;
      const res = await call('set_tracking', String(it.id), on);
      input.disabled = false;
      if (!res.ok) {
        input.checked = !on;
        toast(`Трекинг ${it.symbol}: ${describeError(res.error).headline}`, 'error');
        return;
      }
      it.tracking = on;
      toast(on ? `Трекинг ${it.symbol} включён` : `Трекинг ${it.symbol} выключен`, 'ok', 2500);
      onTracking?.(it, on);
    }, { 'aria-label': `Трекинг ${it.symbol ?? ''}` }) : h('span', { class: 'faint' }, '—');
    return h('td', { class: 'cell-switch' }, sw);
  });
}

export function signalTable(items, { columns, tracking = false, onOpen, onTracking, newKeys = new Set(), label = 'Сигналы', layout }) {
  const cols = columns.map((c) => COLUMNS[c]());
  if (tracking) cols.push(trackingColumn(onTracking));
  return dataTable(items, cols, {
    label,
    layout,
    onOpen,
    rowAttrs: (it) => ({ class: newKeys.has(String(it.id)) ? 'is-new' : null, dataset: { id: String(it.id ?? '') } }),
    rowLabel: (it) => `${it.symbol ?? ''} ${it.side ?? ''}, открыть детали`,
  });
}
