// The page's one table builder. A column is {title, cell(row) → text or node, cls, head};
// with onOpen a row opens with a click, Enter or Space, and the arrows move between rows.
import { h } from './dom.js';

export function col(title, cell, cls = '', head = '') {
  return { title, cell, cls, head: head || (/\bright\b/.test(cls) ? 'right' : '') };
}

export function dataTable(rows, columns, { label, onOpen, rowAttrs, rowLabel, style } = {}) {
  const head = h('tr', {}, columns.map((c) => h('th', { scope: 'col', class: c.head || null, title: c.hint || null }, c.title)));
  const body = h('tbody');
  for (const row of rows) {
    const tr = h('tr', rowAttrs ? rowAttrs(row) : {});
    for (const c of columns) {
      const v = c.cell(row);
      tr.append(v instanceof Node && v.nodeName === 'TD' ? v : h('td', { class: c.cls || null }, v ?? ''));
    }
    if (onOpen) openable(tr, row, onOpen, rowLabel);
    body.append(tr);
  }
  const table = h('table', { class: 'data', 'aria-label': label }, h('thead', {}, head), body);
  return h('div', { class: 'table-wrap', style: style || null }, table);
}

function openable(tr, row, onOpen, rowLabel) {
  tr.classList.add('clickable');
  tr.tabIndex = 0;
  if (rowLabel) tr.setAttribute('aria-label', rowLabel(row));
  tr.addEventListener('click', (e) => {
    if (e.target.closest('.switch, button, a, input')) return;
    onOpen(row, tr);
  });
  tr.addEventListener('keydown', (e) => {
    if (e.target !== tr) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onOpen(row, tr);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      (e.key === 'ArrowDown' ? tr.nextElementSibling : tr.previousElementSibling)?.focus();
    }
  });
}

// Redraws a table in place (a periodic refresh) without taking the keyboard focus away from
// the row the user is on.
export function redrawKeepingFocus(box, draw) {
  const row = document.activeElement?.closest?.('tr[data-id]');
  const id = row && box.contains(row) ? row.dataset.id : null;
  draw();
  if (id !== null) box.querySelector(`tr[data-id="${CSS.escape(id)}"]`)?.focus();
}
