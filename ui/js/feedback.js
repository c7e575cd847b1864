// Feedback while the panel works: toasts, busy buttons with the elapsed time, chips in the
// corner for long operations and for finished results the user may open later.
import { h } from './dom.js';
import { fmtElapsed } from './format.js';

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
