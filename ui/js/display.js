// Read-only pieces that show values: side and status pills, key–value lists, JSON blocks and
// stat tiles.
import { h } from './dom.js';

export function sidePill(side) {
  const s = String(side || '').toLowerCase();
  if (s === 'long' || s === 'buy') return h('span', { class: 'pill pill-long' }, 'LONG');
  if (s === 'short' || s === 'sell') return h('span', { class: 'pill pill-short' }, 'SHORT');
  return h('span', { class: 'pill pill-muted' }, side ? String(side) : '—');
}

export function statusPill(status) {
  const s = String(status ?? '').toLowerCase();
  const names = { open: 'открыт', sl: 'стоп', closed: 'закрыт', tp: 'тейк', running: 'работает', paused: 'пауза' };
  if (/^tp\d*$/.test(s)) return h('span', { class: 'pill pill-tp' }, s.toUpperCase());
  if (s === 'open' || s === 'running') return h('span', { class: 'pill pill-info' }, names[s]);
  if (s === 'sl') return h('span', { class: 'pill pill-short' }, names[s]);
  return h('span', { class: 'pill pill-muted' }, names[s] || (status ? String(status) : '—'));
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
