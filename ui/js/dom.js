// Small DOM helpers, formatters and the shared feedback widgets (toasts, long-operation chips,
// busy buttons, the confirmation dialog).

export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'value') el.value = v;
    else if (k === 'checked') el.checked = !!v;
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, String(v));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    if (Array.isArray(c)) append(el, c);
    else el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

export function clear(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

export const $ = (sel, root = document) => root.querySelector(sel);

// ---- formatting ----

const nf2 = new Intl.NumberFormat('ru-RU', { maximumFractionDigits: 2 });

export function fmtNum(v, digits) {
  if (v === null || v === undefined || v === '') return '—';
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  if (digits !== undefined) {
    return new Intl.NumberFormat('ru-RU', { maximumFractionDigits: digits }).format(n);
  }
  return nf2.format(n);
}

export function fmtPrice(v) {
  if (v === null || v === undefined || v === '') return '—';
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  const a = Math.abs(n);
  const digits = a >= 1000 ? 2 : a >= 10 ? 3 : a >= 1 ? 4 : a >= 0.01 ? 5 : 8;
  return new Intl.NumberFormat('ru-RU', { maximumFractionDigits: digits }).format(n);
}

export function fmtPct(v) {
  if (v === null || v === undefined || v === '') return '—';
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  return (n > 0 ? '+' : '') + nf2.format(n) + '%';
}

export function pctClass(v) {
  const n = Number(v);
  return !Number.isFinite(n) || n === 0 ? '' : n > 0 ? 'pos' : 'neg';
}

export function fmtMoney(v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return v === undefined || v === null ? '—' : String(v);
  if (Math.abs(n) >= 1e9) return nf2.format(n / 1e9) + ' млрд';
  if (Math.abs(n) >= 1e6) return nf2.format(n / 1e6) + ' млн';
  if (Math.abs(n) >= 1e3) return nf2.format(n / 1e3) + ' тыс';
  return nf2.format(n);
}

export function toDate(v) {
  if (v === null || v === undefined || v === '') return null;
  if (typeof v === 'number') return new Date(v < 1e12 ? v * 1000 : v);
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function fmtTime(v, withDate = true) {
  const d = toDate(v);
  if (!d) return v ? String(v) : '—';
  const now = new Date();
  const sameDay = d.toDateString() === now.toDateString();
  const time = d.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
  if (!withDate || sameDay) return time;
  return d.toLocaleDateString('ru-RU', { day: '2-digit', month: '2-digit' }) + ' ' + time;
}

export function fmtDuration(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  const d = Math.floor(s / 86400);
  const hh = Math.floor((s % 86400) / 3600);
  const mm = Math.floor((s % 3600) / 60);
  if (d) return `${d} д ${hh} ч`;
  if (hh) return `${hh} ч ${mm} мин`;
  if (mm) return `${mm} мин ${s % 60} с`;
  return `${s} с`;
}

export function fmtElapsed(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} с`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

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

export function listOf(data) {
  if (Array.isArray(data)) return data;
  if (data && Array.isArray(data.items)) return data.items;
  return [];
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

// ---- inline messages ----

export function msgBox() {
  return h('div', { class: 'msg', role: 'status', 'aria-live': 'polite' });
}

export function showMsg(box, kind, text) {
  if (!box) return;
  box.className = `msg msg-${kind}`;
  box.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  box.textContent = text || '';
}

export function clearMsg(box) {
  if (box) box.textContent = '';
}

// ---- toasts ----

export function toast(text, kind = 'info', ms = 6000) {
  const host = document.getElementById('toasts');
  if (!host) return;
  const close = h('button', { class: 'btn btn-ghost btn-small toast-close', 'aria-label': 'Закрыть' }, '✕');
  const el = h('div', { class: `toast toast-${kind}`, role: kind === 'error' ? 'alert' : 'status' }, text, close);
  close.addEventListener('click', () => el.remove());
  host.append(el);
  while (host.children.length > 4) host.firstChild.remove();
  if (ms) setTimeout(() => el.remove(), ms);
}

// ---- long operations ----

const tasks = new Set();
let taskTimer = null;

function tickTasks() {
  for (const t of tasks) {
    const text = fmtElapsed(Date.now() - t.started);
    if (t.chip) t.chip.querySelector('.elapsed').textContent = text;
    if (t.button) {
      const el = t.button.querySelector('.elapsed');
      if (el) el.textContent = text;
    }
  }
  if (!tasks.size) {
    clearInterval(taskTimer);
    taskTimer = null;
  }
}

// Marks a button busy while `work` runs: the button shows a spinner and the elapsed time,
// and a long operation also gets a chip in the corner that stays while the user goes elsewhere.
export async function busy(button, work, { label = '', long = false, hint = '' } = {}) {
  const task = { started: Date.now(), button, chip: null };
  let saved = null;
  if (button) {
    saved = [...button.childNodes];
    button.disabled = true;
    button.classList.add('is-busy');
    button.setAttribute('aria-busy', 'true');
    button.replaceChildren(h('span', { class: 'spinner', 'aria-hidden': 'true' }),
      h('span', {}, label || button.textContent), h('span', { class: 'elapsed' }, '0 с'));
  }
  if (long) {
    task.chip = h('div', { class: 'task', title: hint || label },
      h('span', { class: 'spinner', 'aria-hidden': 'true' }), h('span', {}, label),
      h('span', { class: 'elapsed' }, '0 с'), hint ? h('span', { class: 'muted' }, hint) : null);
    document.getElementById('tasks')?.append(task.chip);
  }
  tasks.add(task);
  if (!taskTimer) taskTimer = setInterval(tickTasks, 500);
  try {
    return await work();
  } finally {
    tasks.delete(task);
    task.chip?.remove();
    if (button) {
      button.disabled = false;
      button.classList.remove('is-busy');
      button.removeAttribute('aria-busy');
      button.replaceChildren(...saved);
    }
  }
}

// ---- confirmation ----

export function confirmDialog(title, text, okText = 'Подтвердить') {
  const dlg = document.getElementById('confirm');
  if (!dlg || typeof dlg.showModal !== 'function') return Promise.resolve(window.confirm(text));
  document.getElementById('confirm-title').textContent = title;
  document.getElementById('confirm-text').textContent = text;
  document.getElementById('confirm-ok').textContent = okText;
  const opener = document.activeElement;
  return new Promise((resolve) => {
    dlg.returnValue = 'cancel';
    dlg.addEventListener('close', () => {
      resolve(dlg.returnValue === 'ok');
      if (opener && opener.focus) opener.focus();
    }, { once: true });
    dlg.showModal();
    dlg.querySelector('button[value="cancel"]').focus();
  });
}

export function switchControl(label, checked, onChange, attrs = {}) {
  const input = h('input', { type: 'checkbox', role: 'switch', checked, ...attrs });
  if (onChange) input.addEventListener('change', () => onChange(input.checked, input));
  const el = h('label', { class: 'switch' }, input, h('span', { class: 'track', 'aria-hidden': 'true' }),
    label ? h('span', {}, label) : null);
  el.input = input;
  return el;
}

// Keyboard-friendly tab strip: arrows move between tabs, Enter or Space picks.
export function tabStrip(tabs, onPick, labelText) {
  const strip = h('div', { class: 'tabs', role: 'tablist', 'aria-label': labelText });
  const buttons = tabs.map(([id, text]) => h('button', {
    class: 'tab', role: 'tab', type: 'button', 'aria-selected': 'false', tabindex: '-1', dataset: { tab: id },
  }, text));
  strip.append(...buttons);
  const pick = (id, focus) => {
    for (const b of buttons) {
      const on = b.dataset.tab === id;
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      b.tabIndex = on ? 0 : -1;
      if (on && focus) b.focus();
    }
    onPick(id);
  };
  strip.addEventListener('click', (e) => {
    const b = e.target.closest('.tab');
    if (b) pick(b.dataset.tab, false);
  });
  strip.addEventListener('keydown', (e) => {
    const i = buttons.indexOf(document.activeElement);
    if (i < 0) return;
    let j = -1;
    if (e.key === 'ArrowRight') j = (i + 1) % buttons.length;
    else if (e.key === 'ArrowLeft') j = (i - 1 + buttons.length) % buttons.length;
    else if (e.key === 'Home') j = 0;
    else if (e.key === 'End') j = buttons.length - 1;
    if (j >= 0) {
      e.preventDefault();
      pick(buttons[j].dataset.tab, true);
    }
  });
  strip.pick = pick;
  return strip;
}
