// Логи: the bot's log with a line count, follow mode and search within the text.
import { call } from '../api.js';
import { h, msgBox, busy, switchControl } from '../dom.js';
import { options } from '../options.js';
import { createLoader } from '../loader.js';
import { panelShown } from '../presence.js';

const COUNTS = [100, 250, 500, 1000, 2000];

function lineClass(line) {
  if (/\b(ERROR|CRITICAL|Traceback)\b/.test(line)) return 'l-err';
  if (/\bWARN(ING)?\b/.test(line)) return 'l-warn';
  if (/\bDEBUG\b/.test(line)) return 'l-debug';
  return '';
}

export default {
  id: 'logs',
  title: 'Логи',
  icon: '☰',
  create() {
    const msg = msgBox();
    const lines = h('select', { id: 'logs-lines', 'aria-label': 'Количество строк' },
      COUNTS.map((n) => h('option', { value: String(n), selected: n === 250 }, `${n} строк`)));
    const refresh = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Загрузить');
    const follow = switchControl('Следить', false, (on) => setFollow(on), { id: 'logs-follow' });
    const search = h('input', { type: 'search', id: 'logs-search', placeholder: 'Поиск в логе', 'aria-label': 'Поиск в логе', style: 'width:240px' });
    const prev = h('button', { class: 'btn btn-small', type: 'button', 'aria-label': 'Предыдущее совпадение', title: 'Shift+Enter' }, '↑');
    const next = h('button', { class: 'btn btn-small', type: 'button', 'aria-label': 'Следующее совпадение', title: 'Enter' }, '↓');
    const counter = h('span', { class: 'muted small num', 'aria-live': 'polite' });
    const updated = h('span', { class: 'muted small' });
    const view = h('pre', { class: 'log-view', tabindex: '0', 'aria-label': 'Текст лога' });
    let text = '';
    let timer = null;
    let marks = [];
    let markIndex = -1;

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Логи'), updated),
      h('div', { class: 'row', style: 'margin-bottom:12px' }, lines, refresh, follow, h('span', { class: 'spacer' }),
        search, prev, next, counter),
      msg, view);

    function render(keepScroll) {
      const atBottom = view.scrollHeight - view.scrollTop - view.clientHeight < 40;
      const q = search.value.trim().toLowerCase();
      const frag = document.createDocumentFragment();
      marks = [];
      const all = text.replace(/\n$/, '').split('\n');
      for (const line of all) {
        const span = document.createElement('span');
        const cls = lineClass(line);
        if (cls) span.className = cls;
        if (q) {
          const low = line.toLowerCase();
          let from = 0;
          let at = low.indexOf(q);
          while (at >= 0) {
            span.append(line.slice(from, at));
            const m = document.createElement('mark');
            m.textContent = line.slice(at, at + q.length);
            marks.push(m);
            span.append(m);
            from = at + q.length;
            at = low.indexOf(q, from);
          }
          span.append(line.slice(from) + '\n');
        } else {
          span.textContent = line + '\n';
        }
        frag.append(span);
      }
      view.replaceChildren(frag);
      if (!text) view.textContent = 'Лог пуст';
      counter.textContent = q ? (marks.length ? `${Math.min(markIndex + 1, marks.length) || 0} / ${marks.length}` : 'не найдено') : '';
      if (q && marks.length) {
        markIndex = Math.min(Math.max(markIndex, 0), marks.length - 1);
        marks[markIndex].classList.add('current');
        counter.textContent = `${markIndex + 1} / ${marks.length}`;
        if (!keepScroll) marks[markIndex].scrollIntoView({ block: 'center' });
      } else if (followOn() || (keepScroll && atBottom)) {
        view.scrollTop = view.scrollHeight;
      }
    }

    function followOn() {
      return follow.input.checked;
    }

    function go(delta) {
      if (!marks.length) return;
      marks[markIndex]?.classList.remove('current');
      markIndex = (markIndex + delta + marks.length) % marks.length;
      marks[markIndex].classList.add('current');
      marks[markIndex].scrollIntoView({ block: 'center' });
      counter.textContent = `${markIndex + 1} / ${marks.length}`;
    }

    // A newer request (another line count, a follow tick) always wins over an older answer.
    const loader = createLoader({
      msg,
      fetch: () => call('logs', Number(lines.value)),
      render: (res) => {
        const next = typeof res.data === 'string' ? res.data : res.data == null ? '' : JSON.stringify(res.data, null, 2);
        const changed = next !== text;
        text = next;
        updated.textContent = `Обновлено ${new Date().toLocaleTimeString('ru-RU')} · ${res.ms} мс`;
        if (changed || !view.firstChild) render(true);
      },
    });
    const load = loader.load;

    function followTick() {
      if (!loader.loading && panelShown()) load();
    }

    function setFollow(on) {
      clearInterval(timer);
      timer = null;
      if (on && el.classList.contains('active')) {
        load();
        timer = setInterval(followTick, options.logFollowMs);
      }
    }

    refresh.addEventListener('click', () => busy(refresh, load, { label: 'Загрузка' }));
    lines.addEventListener('change', load);
    search.addEventListener('input', () => {
      markIndex = 0;
      render(false);
    });
    search.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        go(e.shiftKey ? -1 : 1);
      } else if (e.key === 'Escape') {
        search.value = '';
        render(true);
      }
    });
    prev.addEventListener('click', () => go(-1));
    next.addEventListener('click', () => go(1));

    return {
      el,
      show() {
        load();
        if (followOn()) setFollow(true);
      },
      hide() {
        clearInterval(timer);
        timer = null;
      },
    };
  },
};
