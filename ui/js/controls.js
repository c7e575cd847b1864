// Controls shared by the sections: the confirmation dialog, the switch and the tab strip.
import { h, clear } from './dom.js';

// text may be a text or DOM content (a list of what will change). The one dialog answers only
// the caller that opened it: a second question while it is open is refused (answered no) rather
// than given the first one's answer.
export function confirmDialog(title, text, okText = 'Подтвердить') {
  const dlg = document.getElementById('confirm');
  if (!dlg || typeof dlg.showModal !== 'function') {
    return Promise.resolve(window.confirm(typeof text === 'string' ? text : title));
  }
  if (dlg.open) return Promise.resolve(false);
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
