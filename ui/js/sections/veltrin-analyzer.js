// The Analyzer: one query at a time (each one spends one of the day's attempts), answers kept
// in a history that survives reloads, and a finished answer that can be found again from a
// chip in the corner, the history or the notification.
import { call } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox, showMsg, clearMsg, errorBox, markField } from '../messages.js';
import { busy, toast, resultChip } from '../feedback.js';
import { jsonBlock } from '../display.js';
import { fmtTime, fmtPrice, fmtPct, pctClass, fmtNum, zoneLabel } from '../format.js';
import { dataTable, col } from '../table.js';
import { appForeground } from '../notifier.js';
import { describeError } from '../errors.js';

export const HISTORY_KEY = 'korvan.panel.analyzer-history.v1';
const HISTORY_MAX = 30;

function loadHistory() {
  try {
    const v = JSON.parse(localStorage.getItem(HISTORY_KEY) || '[]');
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

function saveHistory(list) {
  try { localStorage.setItem(HISTORY_KEY, JSON.stringify(list.slice(0, HISTORY_MAX))); } catch { /* full */ }
}

export function analyzerPane(ctx) {
  const query = h('input', { type: 'text', id: 'analyzer-query', placeholder: 'Например: top, BTC, ETH 4h', style: 'flex:1;min-width:260px', autocomplete: 'off' });
  const askBtn = h('button', { class: 'btn btn-primary', type: 'submit' }, 'Спросить');
  const quick = ['top', 'BTC', 'ETH', 'SOL'].map((q) => h('button', { class: 'btn btn-small', type: 'button', onclick: () => { query.value = q; ask(); } }, q));
  const analyzerMsg = msgBox();
  const answerBox = h('div', { id: 'analyzer-answer' });
  const historyBox = h('ul', { class: 'history', 'aria-label': 'История запросов' });
  const clearHistory = h('button', { class: 'btn btn-ghost btn-small', type: 'button' }, 'Очистить');
  const askForm = h('form', { class: 'row' }, query, askBtn);
  let running = null; // the query under way, or null
  let visible = false;

  const el = h('div', { role: 'tabpanel', 'aria-label': 'Анализер', hidden: true },
    h('div', { class: 'grid', style: 'grid-template-columns: minmax(0,1fr) 300px' },
      h('div', {},
        h('div', { class: 'card' }, askForm, h('div', { class: 'row tight', style: 'margin-top:10px' }, h('span', { class: 'muted small' }, 'Быстро:'), quick),
          h('p', { class: 'muted small', style: 'margin-bottom:0' }, 'Ответ обычно приходит за секунды; запрос top может идти до 6 минут. Можно переключиться в другие разделы — о готовом ответе придёт уведомление. Каждый запрос расходует одну попытку дня, поэтому запросы идут по одному.'),
          analyzerMsg),
        answerBox),
      h('div', { class: 'card' }, h('div', { class: 'card-head' }, h('h2', {}, 'История'), h('span', { class: 'muted small zone-note' }, `Время: ${zoneLabel()}`), clearHistory), historyBox)));

  function renderAnswer(entry) {
    const d = entry.data || {};
    const items = Array.isArray(d.items) ? d.items : [];
    const limits = d.limits || d.limit;
    clear(answerBox, h('div', { class: 'card' },
      h('div', { class: 'card-head' }, h('h2', {}, `«${entry.query}»`), h('span', { class: 'muted small' },
        `${fmtTime(entry.at)} ${zoneLabel()}${entry.ms !== undefined ? ` · ${fmtNum(entry.ms / 1000, 1)} с` : ''}`)),
      entry.ok ? [
        d.answer || d.text ? h('div', { class: 'answer' }, d.answer || d.text) : null,
        items.length ? dataTable(items, [
          col('Символ', (it) => h('b', {}, it.symbol ?? '—')),
          col('Цена', (it) => fmtPrice(it.price), 'num right'),
          col('Изм.', (it) => h('td', { class: `num right ${pctClass(it.change_pct)}` }, fmtPct(it.change_pct)), 'num right'),
          col('Оценка', (it) => it.score ?? '—', 'num right'),
          col('Комментарий', (it) => it.comment ?? ''),
        ], { label: 'Результаты Анализера', style: 'margin-top:12px' }) : null,
        limits && typeof limits === 'object' ? h('div', { class: 'muted small', style: 'margin-top:10px' }, `Использовано сегодня: ${limits.used ?? '?'} из ${limits.limit ?? '?'}`) : null,
        !d.answer && !d.text && !items.length ? jsonBlock(d) : null,
      ] : errorBox(entry.error)));
  }

  function renderHistory() {
    const list = loadHistory();
    clear(historyBox, list.length ? list.map((e) => h('li', {}, h('button', { class: 'btn btn-ghost', type: 'button',
      title: e.ok ? 'Показать ответ' : describeError(e.error).headline, onclick: () => renderAnswer(e) },
    h('span', { class: e.ok ? '' : 'neg' }, e.ok ? '✓' : '✕'), h('span', { style: 'flex:1;overflow:hidden;text-overflow:ellipsis' }, e.query),
    h('span', { class: 'faint small' }, fmtTime(e.at)))))
      : h('li', { class: 'muted small' }, 'Запросов ещё не было'));
  }

  function setRunning(q) {
    running = q;
    for (const b of quick) b.disabled = !!q;
  }

  async function ask() {
    const q = query.value.trim();
    if (running) {
      showMsg(analyzerMsg, 'info', `Запрос «${running}» ещё выполняется. Новый запрос можно задать, когда придёт ответ.`);
      return;
    }
    if (!markField(query, q ? '' : 'Введите запрос', { box: analyzerMsg })) {
      query.focus();
      return;
    }
    clearMsg(analyzerMsg);
    setRunning(q);
    const started = Date.now();
    let res;
    try {
      res = await busy(askBtn, () => call('veltrin_analyze', q), { label: 'Анализ', long: true, hint: q });
    } finally {
      setRunning(null);
    }
    const entry = { query: q, at: Date.now(), ok: !!res.ok, ms: res.ms ?? Date.now() - started };
    const here = visible && ctx.state.current === 'veltrin';
    if (res.ok) {
      entry.data = res.data;
      const first = String((res.data && (res.data.answer || res.data.text)) || '').split('\n')[0].slice(0, 140);
      call('desktop_notify', 'Анализер: ответ готов', first ? `${q}: ${first}` : q, 'analyzer', 'analyzer', appForeground(), false);
    } else {
      entry.error = res.error;
      showMsg(analyzerMsg, 'error', res.error);
      if (!here) toast(`Анализер: ${describeError(res.error).headline}`, 'error', 10000);
    }
    const list = loadHistory();
    list.unshift(entry);
    saveHistory(list);
    renderHistory();
    renderAnswer(entry);
    if (!here) {
      resultChip(`${entry.ok ? 'Ответ Анализера' : 'Анализер: ошибка'} · «${q}» — открыть`, () => {
        ctx.openSection('analyzer');
        renderAnswer(entry);
      });
    }
  }
  // While a query runs the Ask button is disabled, so Enter would do nothing at all: say why.
  query.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && running) {
      e.preventDefault();
      ask();
    }
  });
  askForm.addEventListener('submit', (e) => {
    e.preventDefault();
    ask();
  });
  clearHistory.addEventListener('click', () => {
    saveHistory([]);
    renderHistory();
  });

  return {
    el,
    show() {
      visible = true;
      renderHistory();
      if (!running) query.focus();
    },
    hide() {
      visible = false;
    },
  };
}
