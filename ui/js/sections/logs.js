// Логи: the bot's log with a line count, follow mode and search within the text.
import { call } from '../api.js';
import { h } from '../dom.js';
import { msgBox } from '../messages.js';
import { busy, toast } from '../feedback.js';
import { switchControl } from '../controls.js';
import { fmtClock, zoneLabel, countOf } from '../format.js';
import { options } from '../options.js';
import { createLoader } from '../loader.js';
import { whileShown } from '../presence.js';

const COUNTS = [100, 250, 500, 1000, 2000];
const LOG_BLOCK_LINES = 50;
const SEARCH_PAUSE_MS = 120;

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
    const lineCount = h('select', { id: 'logs-lines', 'aria-label': 'Количество строк' },
      COUNTS.map((n) => h('option', { value: String(n), selected: n === 250 }, `${n} строк`)));
    const refresh = h('button', { class: 'btn btn-primary', type: 'button' }, '↻ Загрузить');
    const follow = switchControl('Следить', false, (on) => setFollow(on), { id: 'logs-follow' });
    const search = h('input', { type: 'search', id: 'logs-search', placeholder: 'Поиск в логе', 'aria-label': 'Поиск в логе', style: 'width:240px' });
    const prev = h('button', { class: 'btn btn-small', type: 'button', 'aria-label': 'Предыдущее совпадение', title: 'Shift+Enter' }, '↑');
    const next = h('button', { class: 'btn btn-small', type: 'button', 'aria-label': 'Следующее совпадение', title: 'Enter' }, '↓');
    const counter = h('span', { class: 'muted small num', 'aria-live': 'polite' });
    const updated = h('span', { class: 'muted small' });
    const view = h('pre', { class: 'log-view', tabindex: '0', 'aria-label': 'Текст лога' });
    const copyAll = h('button', { class: 'btn btn-small', type: 'button', title: 'Весь загруженный лог, не только видимые строки' }, 'Скопировать журнал');
    let text = '';
    let timer = null;
    // The log is searched as data and drawn in blocks of lines: a block near the visible part
    // gets its lines, the others are placeholders of about their height, so neither a big log
    // nor a keystroke in the search builds an element per line.
    let lines = [];
    let lowered = null; // lines in lower case, made on the first search of a text
    let blocks = []; // { el, from, to, filled }
    let matches = []; // { line, at } of the query, in the order of the text
    let query = '';
    let markIndex = -1;
    let lineHeightPx = 0;
    let searchTimer = null;
    const filler = new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) fill(e.target.logBlock);
    }, { root: view, rootMargin: '800px 0px' });

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Логи'), updated),
      h('div', { class: 'row', style: 'margin-bottom:12px' }, lineCount, refresh, follow, copyAll, h('span', { class: 'spacer' }),
        search, prev, next, counter),
      msg, view);

    function findMatches() {
      matches = [];
      if (!query) return;
      if (!lowered) lowered = lines.map((l) => l.toLowerCase());
      for (let i = 0; i < lowered.length; i += 1) {
        const low = lowered[i];
        for (let at = low.indexOf(query); at >= 0; at = low.indexOf(query, at + query.length)) matches.push({ line: i, at });
      }
    }

    // The first match on or after line i.
    function firstMatchFrom(i) {
      let lo = 0;
      let hi = matches.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (matches[mid].line < i) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    }

    function fill(block) {
      if (!block || block.filled) return;
      const frag = document.createDocumentFragment();
      let m = firstMatchFrom(block.from);
      for (let i = block.from; i < block.to; i += 1) {
        const line = lines[i];
        const span = document.createElement('span');
        const cls = lineClass(line);
        if (cls) span.className = cls;
        // The block's own edge ends its last line, except at the end of the text.
        const end = i === block.to - 1 && i !== lines.length - 1 ? '' : '\n';
        let from = 0;
        for (; m < matches.length && matches[m].line === i; m += 1) {
          const { at } = matches[m];
          span.append(line.slice(from, at));
          const mark = document.createElement('mark');
          mark.textContent = line.slice(at, at + query.length);
          mark.dataset.m = String(m);
          if (m === markIndex) mark.className = 'current';
          span.append(mark);
          from = at + query.length;
        }
        if (from) span.append(line.slice(from) + end);
        else span.textContent = line + end;
        frag.append(span);
      }
      block.el.replaceChildren(frag);
      block.el.style.height = '';
      block.filled = true;
    }

    function blockOf(line) {
      return blocks[Math.floor(line / LOG_BLOCK_LINES)];
    }

    // The last block may hold a line or two: the one before it fills the view's height too.
    function pinToBottom() {
      fill(blocks[blocks.length - 2]);
      fill(blocks[blocks.length - 1]);
      view.scrollTop = view.scrollHeight;
    }

    // The whole view anew, for a new text.
    function rebuild(keepScroll) {
      const atBottom = view.scrollHeight - view.scrollTop - view.clientHeight < 40;
      filler.disconnect();
      lines = text ? text.replace(/\n$/, '').split('\n') : [];
      lowered = null;
      findMatches();
      if (!lineHeightPx) lineHeightPx = parseFloat(getComputedStyle(view).lineHeight) || 19;
      blocks = [];
      for (let from = 0; from < lines.length; from += LOG_BLOCK_LINES) {
        const to = Math.min(lines.length, from + LOG_BLOCK_LINES);
        const block = { el: h('div', { class: 'log-block', style: `height:${(to - from) * lineHeightPx}px` }), from, to, filled: false };
        block.el.logBlock = block;
        blocks.push(block);
      }
      view.replaceChildren(...blocks.map((b) => b.el));
      if (!text) view.textContent = 'Лог пуст';
      showMatches(keepScroll, atBottom);
      for (const b of blocks) filler.observe(b.el);
    }

    // The drawn blocks anew, for a new query: the lines stay, only their marks change.
    function research(keepScroll) {
      clearTimeout(searchTimer);
      searchTimer = null;
      query = search.value.trim().toLowerCase();
      findMatches();
      markIndex = 0;
      for (const b of blocks) {
        if (!b.filled) continue;
        b.filled = false;
        fill(b);
      }
      showMatches(keepScroll, false);
    }

    function showMatches(keepScroll, atBottom) {
      if (query && matches.length) {
        markIndex = Math.min(Math.max(markIndex, 0), matches.length - 1);
        counter.textContent = `${markIndex + 1} / ${matches.length}`;
        fill(blockOf(matches[markIndex].line));
        if (!keepScroll) currentMark()?.scrollIntoView({ block: 'center' });
        return;
      }
      counter.textContent = query ? 'не найдено' : '';
      if (!blocks.length) return;
      // Follow keeps the newest lines in view only for a reader at the bottom: one reading
      // further up stays where they are.
      if ((followOn() || keepScroll) && atBottom) pinToBottom();
    }

    function currentMark() {
      return view.querySelector(`mark[data-m="${markIndex}"]`);
    }

    function followOn() {
      return follow.input.checked;
    }

    function go(delta) {
      if (!matches.length) return;
      currentMark()?.classList.remove('current');
      markIndex = (markIndex + delta + matches.length) % matches.length;
      fill(blockOf(matches[markIndex].line));
      const mark = currentMark();
      mark?.classList.add('current');
      mark?.scrollIntoView({ block: 'center' });
      counter.textContent = `${markIndex + 1} / ${matches.length}`;
    }

    // A newer request (another line count, a follow tick) always wins over an older answer.
    const loader = createLoader({
      msg,
      fetch: () => call('logs', Number(lineCount.value)),
      render: (res) => {
        const next = typeof res.data === 'string' ? res.data : res.data == null ? '' : JSON.stringify(res.data, null, 2);
        const changed = next !== text;
        text = next;
        updated.textContent = `Обновлено ${fmtClock()} ${zoneLabel()} · ${res.ms} мс`;
        if (changed || !view.firstChild) rebuild(true);
      },
    });
    const load = loader.load;

    function followTick() {
      if (!loader.loading) load();
    }

    function setFollow(on) {
      timer?.stop();
      timer = null;
      if (on && el.classList.contains('active')) {
        if (blocks.length) pinToBottom();
        load();
        timer = whileShown(options.logFollowMs, followTick);
      }
    }

    refresh.addEventListener('click', () => busy(refresh, load, { label: 'Загрузка' }));
    lineCount.addEventListener('change', load);
    // A search runs once the typing pauses; Enter and Escape do not wait for it.
    search.addEventListener('input', () => {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => research(false), SEARCH_PAUSE_MS);
    });
    search.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (searchTimer) research(false);
        go(e.shiftKey ? -1 : 1);
      } else if (e.key === 'Escape') {
        search.value = '';
        research(true);
      }
    });
    // Only the lines near the view exist in the document: a selection of all of it would copy a
    // hundred of them. Copying a selection that spans the whole log gives the whole text instead,
    // and says so; the button copies all of it at any time.
    function copiedAll() {
      toast(`Скопирован весь лог: ${countOf(lines.length, ['строка', 'строки', 'строк'])}`, 'ok', 3000);
    }
    view.addEventListener('copy', (e) => {
      const sel = document.getSelection();
      if (!blocks.length || !sel || !e.clipboardData) return;
      if (!sel.containsNode(blocks[0].el, true) || !sel.containsNode(blocks[blocks.length - 1].el, true)) return;
      if (blocks.every((b) => b.filled)) return;
      e.preventDefault();
      e.clipboardData.setData('text/plain', text);
      copiedAll();
    });
    copyAll.addEventListener('click', async () => {
      try {
        await navigator.clipboard.writeText(text);
        copiedAll();
      } catch {
        // Without the clipboard API, the browser's own copy of a selection of the whole log.
        const range = document.createRange();
        range.selectNodeContents(view);
        document.getSelection().removeAllRanges();
        document.getSelection().addRange(range);
        document.execCommand('copy');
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
        timer?.stop();
        timer = null;
      },
    };
  },
};
