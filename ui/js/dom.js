// Small DOM helpers and the shared feedback widgets (messages, toasts, long-operation chips,
// busy buttons, the confirmation dialog). Formatting of values lives in format.js.
import { fmtElapsed } from './format.js';
import { describeError, FIX_LABELS } from './errors.js';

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

// An error shows a Russian headline first; the client's raw text, when there is one, goes to a
// details line below it, with a button to the place where the user can fix the cause.
// authText replaces the headline of a refused token (401/403) where the refusal means
// something else than the administrator token, such as a sign-in link.
export function showMsg(box, kind, text, { prefix = '', authText = '' } = {}) {
  if (!box) return;
  box.className = `msg msg-${kind}`;
  box.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  if (kind !== 'error') {
    box.textContent = text || '';
    return;
  }
  clear(box, errorView(text, { prefix, authText }));
}

export function errorView(text, { prefix = '', authText = '' } = {}) {
  const e = describeError(text);
  if (authText && e.kind === 'auth') Object.assign(e, { headline: `${authText} (${e.status}).`, fix: '' });
  const frag = document.createDocumentFragment();
  frag.append(h('div', { class: 'msg-head' }, prefix ? `${prefix}: ${e.headline}` : e.headline));
  if (e.details) frag.append(h('div', { class: 'msg-details' }, e.details));
  if (e.fix && FIX_LABELS[e.fix]) {
    frag.append(h('button', { class: 'btn btn-small msg-fix', type: 'button',
      onclick: () => window.dispatchEvent(new CustomEvent('korvan:open-section', { detail: e.fix })) }, FIX_LABELS[e.fix]));
  }
  return frag;
}

// An error in its own box (a card's body, a table's place).
export function errorBox(text, opts) {
  return h('div', { class: 'msg msg-error', role: 'alert' }, errorView(text, opts));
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
// Calls may overlap on one button: the first keeps the button's own content and the last to
// end puts it back, so a button never stays on its spinner.
const busyButtons = new WeakMap();

function markBusy(button, label) {
  const held = busyButtons.get(button);
  if (held) {
    held.count += 1;
    return;
  }
  busyButtons.set(button, { count: 1, saved: [...button.childNodes], disabled: button.disabled });
  button.disabled = true;
  button.classList.add('is-busy');
  button.setAttribute('aria-busy', 'true');
  button.replaceChildren(h('span', { class: 'spinner', 'aria-hidden': 'true' }),
    h('span', {}, label || button.textContent), h('span', { class: 'elapsed' }, '0 с'));
}

function unmarkBusy(button) {
  const held = busyButtons.get(button);
  if (!held) return;
  held.count -= 1;
  if (held.count > 0) return;
  busyButtons.delete(button);
  button.disabled = held.disabled;
  button.classList.remove('is-busy');
  button.removeAttribute('aria-busy');
  button.replaceChildren(...held.saved);
}

export async function busy(button, work, { label = '', long = false, hint = '' } = {}) {
  const task = { started: Date.now(), button, chip: null };
  if (button) markBusy(button, label);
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
    if (button) unmarkBusy(button);
  }
}

// A chip in the corner that stays until the user opens what it names or closes it.
export function resultChip(text, onOpen) {
  const host = document.getElementById('tasks');
  if (!host) return null;
  const open = h('button', { class: 'btn btn-small btn-ghost chip-open', type: 'button' }, text);
  const close = h('button', { class: 'btn btn-ghost btn-small', type: 'button', 'aria-label': 'Убрать' }, '✕');
  const chip = h('div', { class: 'task task-done' }, open, close);
  open.addEventListener('click', () => {
    chip.remove();
    onOpen();
  });
  close.addEventListener('click', () => chip.remove());
  host.append(chip);
  return chip;
}

// ---- confirmation ----

// text may be a text or DOM content (a list of what will change).
export function confirmDialog(title, text, okText = 'Подтвердить') {
  const dlg = document.getElementById('confirm');
  if (!dlg || typeof dlg.showModal !== 'function') {
    return Promise.resolve(window.confirm(typeof text === 'string' ? text : title));
  }
  document.getElementById('confirm-title').textContent = title;
  clear(document.getElementById('confirm-text'), text);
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
