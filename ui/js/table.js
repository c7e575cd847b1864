// The page's one table builder. A column is {title, cell(row) → text or node, cls, head};
// with onOpen a row opens with a click, Enter or Space, and the arrows, Page Up/Down, Home and
// End move between rows.
//
// A long list is windowed: the table scrolls in its own box under a sticky header and only the
// rows near the visible part exist in the document (two spacer rows stand for the others), so a
// list of thousands draws as fast as one of a hundred. aria-rowcount and aria-rowindex tell
// assistive technology the whole size and each row's place.
//
// A windowed table measures its row height and locks its column widths once; given a `layout`
// object ({} to start), it keeps them there, and the next table drawn with the same object (the
// same data set filtered again) takes them from it without measuring: no forced layout per key.
import { h } from './dom.js';

// Lists up to this many rows are drawn whole.
export const WINDOW_FROM = 60;
// Rows drawn beyond each edge of the visible part, and the first guess of a row's height.
const MARGIN_ROWS = 20;
const FIRST_ROWS = 50;
const ROW_GUESS_PX = 37;

export function col(title, cell, cls = '', head = '') {
  return { title, cell, cls, head: head || (/\bright\b/.test(cls) ? 'right' : '') };
}

export function dataTable(rows, columns, { label, onOpen, rowAttrs, rowLabel, style, layout = {} } = {}) {
  const windowed = rows.length > WINDOW_FROM;
  const head = h('tr', { 'aria-rowindex': windowed ? '1' : null },
    columns.map((c) => h('th', { scope: 'col', class: c.head || null, title: c.hint || null }, c.title)));
  const thead = h('thead', {}, head);
  const body = h('tbody');
  const table = h('table', { class: 'data', 'aria-label': label, 'aria-rowcount': windowed ? String(rows.length + 1) : null }, thead, body);
  const wrap = h('div', { class: windowed ? 'table-wrap table-window' : 'table-wrap', style: style || null }, table);

  const built = new Map(); // row index → its tr, kept while the table lives
  const indexOf = new WeakMap(); // tr → row index
  function rowAt(i) {
    let tr = built.get(i);
    if (tr) return tr;
    const row = rows[i];
    tr = h('tr', rowAttrs ? rowAttrs(row) : {});
    if (windowed) tr.setAttribute('aria-rowindex', String(i + 2));
    for (const c of columns) {
      const v = c.cell(row);
      tr.append(v instanceof Node && v.nodeName === 'TD' ? v : h('td', { class: c.cls || null }, v ?? ''));
    }
    if (onOpen) openable(tr, row, onOpen, rowLabel);
    built.set(i, tr);
    indexOf.set(tr, i);
    return tr;
  }

  const view = windowed ? rowWindow(wrap, thead, body, rows.length, columns.length, rowAt, layout) : null;
  if (!view) body.append(...rows.map((_, i) => rowAt(i)));
  if (view) wrap.setAttribute('aria-label', `${label || 'Таблица'}: прокрутка`);

  // Moves the focus to row i (clamped), drawing it first when it is outside the window, and
  // keeps it clear of the sticky header.
  function focusRow(i) {
    const at = Math.max(0, Math.min(rows.length - 1, i));
    if (view) view.reveal(at);
    const tr = rowAt(at);
    tr.focus({ preventScroll: !!view });
    if (view) view.keepInView(tr);
  }
  // A row that left the window while it had the focus parked it on the box: the keys go on
  // from that row, and Enter opens it.
  if (view && onOpen) {
    wrap.addEventListener('keydown', (e) => {
      const i = view.parked();
      if (e.target !== wrap || i < 0) return;
      const step = { ArrowDown: 1, ArrowUp: -1, Enter: 0, ' ': 0 }[e.key];
      if (step === undefined) return;
      e.preventDefault();
      focusRow(i + step);
      if (step === 0) onOpen(rows[i], rowAt(i));
    });
  }
  if (onOpen && rows.length) {
    body.addEventListener('keydown', (e) => {
      const tr = e.target.closest?.('tr');
      if (!tr || e.target !== tr || !indexOf.has(tr)) return;
      // A whole list leaves Page Up/Down, Home and End to the page's own scrolling.
      const steps = view ? ['ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'Home', 'End'] : ['ArrowDown', 'ArrowUp'];
      if (!steps.includes(e.key)) return;
      e.preventDefault();
      const i = indexOf.get(tr);
      const page = Math.max(1, Math.floor(wrap.clientHeight / Math.max(tr.offsetHeight, 1)) - 1);
      focusRow({ ArrowDown: i + 1, ArrowUp: i - 1, PageDown: i + page, PageUp: i - page, Home: 0, End: rows.length - 1 }[e.key]);
    });
  }
  // Shows and returns the row whose data-id is id, or null.
  wrap.revealRow = (id) => {
    const i = rows.findIndex((r, k) => (built.get(k) || (rowAttrs && rowAttrs(r)))?.dataset?.id === id);
    if (i < 0) return null;
    if (view) view.reveal(i);
    return rowAt(i);
  };
  return wrap;
}

// The window over a long list: draws rows [first, last) between two spacer rows and moves the
// window as the box scrolls or changes size. Rows already in the document stay in place, so the
// focused row keeps the focus while the window moves around it.
function rowWindow(wrap, thead, body, count, columnCount, rowAt, layout) {
  const spacer = () => h('tr', { class: 'table-spacer', 'aria-hidden': 'true' }, h('td', { colspan: String(columnCount) }));
  const top = spacer();
  const bottom = spacer();
  body.append(top, bottom);
  let first = 0;
  let last = 0;
  let rowPx = 0; // measured once the table is in a laid-out document, or known from `layout`
  let parkedAt = -1; // the row whose focus the box holds
  const table = thead.parentNode;
  const known = Array.isArray(layout.widths) && layout.widths.length === columnCount && layout.rowPx > 0;
  if (known) {
    rowPx = layout.rowPx;
    applyWidths(layout.widths);
  }

  function measure() {
    if (rowPx || last <= first) return rowPx || ROW_GUESS_PX;
    const height = bottom.offsetTop - (top.offsetTop + top.offsetHeight);
    if (height > 0) {
      rowPx = height / (last - first);
      lockColumns();
    }
    return rowPx || ROW_GUESS_PX;
  }

  function applyWidths(widths) {
    [...thead.rows[0].cells].forEach((th, i) => { th.style.width = widths[i]; });
    table.style.tableLayout = 'fixed';
  }

  // The columns keep the widths of the first rows drawn: otherwise each move of the window
  // would size them anew to the rows it holds and the table would twitch while scrolling.
  function lockColumns() {
    const total = table.offsetWidth;
    if (!total) return;
    const widths = [...thead.rows[0].cells].map((th) => `${(th.offsetWidth / total) * 100}%`);
    applyWidths(widths);
    Object.assign(layout, { widths, rowPx });
  }

  function draw(from, to) {
    from = Math.min(Math.max(0, from), count);
    to = Math.min(count, Math.max(to, from));
    if (from === first && to === last) return;
      // A row about to leave takes the focus with it: the box keeps it (named, so a screen reader
    // says where the focus is) and remembers the row, which takes the focus back when it returns.
    const focused = document.activeElement;
    for (let i = first; i < last; i += 1) {
      if (i >= from && i < to) continue;
      const tr = rowAt(i);
      if (tr === focused) {
        parkedAt = i;
        wrap.focus({ preventScroll: true });
      }
      tr.remove();
    }
    if (from < last && to > first) {
      const before = [];
      for (let i = from; i < first; i += 1) before.push(rowAt(i));
      const after = [];
      for (let i = Math.max(last, from); i < to; i += 1) after.push(rowAt(i));
      top.after(...before);
      bottom.before(...after);
    } else {
      const rowsNow = [];
      for (let i = from; i < to; i += 1) rowsNow.push(rowAt(i));
      top.after(...rowsNow);
    }
    first = from;
    last = to;
    sizeSpacers();
    if (parkedAt >= first && parkedAt < last && document.activeElement === wrap) rowAt(parkedAt).focus({ preventScroll: true });
  }

  function sizeSpacers() {
    const px = rowPx || ROW_GUESS_PX;
    top.firstChild.style.height = `${first * px}px`;
    bottom.firstChild.style.height = `${(count - last) * px}px`;
  }

  // Keeps the window over the visible part of the box, with a margin on each side.
  function update() {
    const known = rowPx;
    const px = measure();
    if (px !== known) sizeSpacers();
    const scrolled = Math.max(0, wrap.scrollTop - thead.offsetHeight);
    const shownFrom = Math.floor(scrolled / px);
    const shownTo = Math.ceil((scrolled + wrap.clientHeight) / px);
    const lowEdge = first === 0 ? 0 : first + MARGIN_ROWS / 2;
    const highEdge = last === count ? count : last - MARGIN_ROWS / 2;
    if (shownFrom >= lowEdge && shownTo <= highEdge) return;
    draw(shownFrom - MARGIN_ROWS, shownTo + MARGIN_ROWS);
  }

  let queued = false;
  wrap.addEventListener('scroll', () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      update();
    });
  }, { passive: true });
  new ResizeObserver(() => update()).observe(wrap);
  wrap.tabIndex = 0; // the box scrolls with the keyboard once a row is out of the window

  draw(0, Math.min(count, FIRST_ROWS));
  // Scrolls a table that has just replaced another to where that one was: rows are measured
  // first, so the spacers have their true height.
  wrap.scrollAgainTo = (px) => {
    measure();
    sizeSpacers();
    wrap.scrollTop = px;
    update();
  };
  wrap.addEventListener('focusin', (e) => {
    if (e.target !== wrap) parkedAt = -1;
  });
  return {
    parked: () => (document.activeElement === wrap ? parkedAt : -1),
    // Scrolls the box so the row is below the sticky header and above the box's bottom.
    keepInView(tr) {
      const headPx = thead.offsetHeight;
      const top = tr.offsetTop;
      const bottom = top + tr.offsetHeight;
      if (top < wrap.scrollTop + headPx) wrap.scrollTop = top - headPx;
      else if (bottom > wrap.scrollTop + wrap.clientHeight) wrap.scrollTop = bottom - wrap.clientHeight;
    },
    // Draws row i and scrolls the box so it is in view.
    reveal(i) {
      if (i >= first && i < last) return;
      const px = measure();
      draw(i - MARGIN_ROWS, i + MARGIN_ROWS);
      wrap.scrollTop = thead.offsetHeight + i * px - wrap.clientHeight / 2;
    },
  };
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
    }
  });
}

// Redraws a table in place (a periodic refresh) without taking the keyboard focus away from
// the row the user is on, nor scrolling a windowed table back to its top.
export function redrawKeepingFocus(box, draw) {
  const row = document.activeElement?.closest?.('tr[data-id]');
  const id = row && box.contains(row) ? row.dataset.id : null;
  const scrolled = box.querySelector('.table-window')?.scrollTop ?? 0;
  draw();
  const wrap = box.querySelector('.table-window');
  if (wrap && scrolled) wrap.scrollAgainTo(scrolled);
  if (id === null) return;
  const again = wrap?.revealRow ? wrap.revealRow(id) : box.querySelector(`tr[data-id="${CSS.escape(id)}"]`);
  again?.focus({ preventScroll: !!wrap });
}
