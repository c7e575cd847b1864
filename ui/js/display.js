// Read-only pieces that show values: side and status pills, key–value lists, JSON blocks and
// stat tiles.
import { h } from './dom.js';

export function sidePill(side) {
  const s = String(side || '').toLowerCase();
  if (s === 'long' || s === 'buy') return h('span', { class: 'pill pill-long' }, 'LONG');
  if (s === 'short' || s === 'sell') return h('span', { class: 'pill pill-short' }, 'SHORT');
  return h('span', { class: 'pill pill-muted' }, side ? String(side) : '—');
}

// Every state the bot's API may send for the bot itself or for a signal, with its Russian word
// and its colour (a pill class): good news green, trouble red, in-between amber, at work blue,
// over grey.
const STATES = {
  // the bot
  running: ['работает', 'long'], ok: ['в порядке', 'long'], up: ['работает', 'long'],
  starting: ['запускается', 'warn'], stopping: ['останавливается', 'warn'], restarting: ['перезапускается', 'warn'],
  degraded: ['с перебоями', 'warn'], paused: ['на паузе', 'warn'], stopped: ['остановлен', 'short'],
  error: ['ошибка', 'short'], failed: ['сбой', 'short'], down: ['не работает', 'short'],
  // a signal
  new: ['новый', 'info'], pending: ['ожидает', 'info'], open: ['открыт', 'info'], active: ['активен', 'info'],
  tracking: ['в трекинге', 'info'], tp: ['TP', 'tp'], be: ['безубыток', 'muted'], breakeven: ['безубыток', 'muted'],
  sl: ['стоп', 'short'], closed: ['закрыт', 'muted'], cancelled: ['отменён', 'muted'], canceled: ['отменён', 'muted'],
  expired: ['истёк', 'muted'],
};

// The Russian word and the pill class of a state; a take-profit level reads as "TP1" as in the
// signal lists; a state the page does not know shows as "неизвестно (raw)".
export function stateWord(status) {
  const raw = String(status ?? '').trim();
  const s = raw.toLowerCase();
  if (!s) return { text: '—', cls: 'muted' };
  if (/^tp\d+$/.test(s)) return { text: s.toUpperCase(), cls: 'tp' };
  const known = Object.hasOwn(STATES, s) ? STATES[s] : null;
  return known ? { text: known[0], cls: known[1] } : { text: `неизвестно (${raw})`, cls: 'muted' };
}

export function statusPill(status) {
  const { text, cls } = stateWord(status);
  return h('span', { class: `pill pill-${cls}`, title: status ? String(status) : null }, text);
}

export function jsonBlock(value) {
  return h('pre', { class: 'json' }, JSON.stringify(value, null, 2));
}

export function kv(pairs) {
  const dl = h('dl', { class: 'kv' });
  for (const [k, v] of pairs) {
    if (v === undefined) continue;
    dl.append(h('dt', {}, k), h('dd', {}, v instanceof Node ? v : v === null || v === '' ? '—' : String(v)));
  }
  return dl;
}

// A tile of a stat row: its label, the value (cls: 'pos' or 'neg' colours it) and an optional
// line under it.
export function stat(label, value, { cls = '', sub = null } = {}) {
  return h('div', { class: 'card stat' }, h('div', { class: 'stat-label' }, label),
    h('div', { class: cls ? `stat-value ${cls}` : 'stat-value' }, value ?? '—'),
    sub ? h('div', { class: 'muted small' }, sub) : null);
}
