// Inline messages: a message box under a form or card, errors with a Russian headline and a
// way to the fix, and the verdict of one form field.
import { h, clear } from './dom.js';
import { describeError, FIX_LABELS } from './errors.js';
import { emit, OPEN_SECTION } from './events.js';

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
      onclick: () => emit(OPEN_SECTION, e.fix) }, FIX_LABELS[e.fix]));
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

// One field's verdict. With a problem text the field is marked invalid and the text shown: in
// `line`, the field's own error line, or else as an error in `box`, a message box. Without one
// the mark goes and the line is emptied (a message box stays its owner's to clear). Answers
// whether the field passed; focusing the first bad field is the caller's choice.
export function markField(input, problem, { line = null, box = null } = {}) {
  if (problem) {
    input.setAttribute('aria-invalid', 'true');
    if (line) line.textContent = problem;
    else if (box) showMsg(box, 'error', problem);
    return false;
  }
  input.removeAttribute('aria-invalid');
  if (line) line.textContent = '';
  return true;
}
