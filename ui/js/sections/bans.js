// Бан-лист: symbols the bot ignores; add with a reason, remove with a confirmation.
import { call, listOf } from '../api.js';
import { h, clear } from '../dom.js';
import { msgBox, showMsg, clearMsg, markField } from '../messages.js';
import { busy, toast } from '../feedback.js';
import { confirmDialog } from '../controls.js';
import { fmtTime, zoneLabel } from '../format.js';
import { dataTable, col, redrawKeepingFocus } from '../table.js';
import { createLoader } from '../loader.js';

export default {
  id: 'bans',
  title: 'Бан-лист',
  icon: '⊘',
  create() {
    const msg = msgBox();
    const symbol = h('input', { type: 'text', id: 'ban-symbol', placeholder: 'BTCUSDT', autocomplete: 'off', spellcheck: 'false', style: 'text-transform:uppercase;width:160px' });
    const reason = h('input', { type: 'text', id: 'ban-reason', placeholder: 'Причина (необязательно)', style: 'flex:1;min-width:220px' });
    const addBtn = h('button', { class: 'btn btn-primary', type: 'submit' }, 'Добавить в бан-лист');
    const refresh = h('button', { class: 'btn', type: 'button' }, '↻ Обновить');
    const filter = h('input', { type: 'search', placeholder: 'Поиск', 'aria-label': 'Поиск в бан-листе' });
    const tableBox = h('div', {}, h('div', { class: 'empty' }, 'Загрузка…'));
    const form = h('form', { class: 'card row', 'aria-label': 'Добавить символ' },
      h('label', { class: 'field' }, h('span', {}, 'Символ'), symbol),
      h('label', { class: 'field', style: 'flex:1' }, h('span', {}, 'Причина'), reason),
      h('div', { style: 'align-self:end' }, addBtn));
    let items = [];

    const el = h('section', {},
      h('div', { class: 'section-head' }, h('h1', {}, 'Бан-лист'), filter, refresh),
      form, msg, h('div', { style: 'margin-top:14px' }, tableBox));

    function render() {
      const q = filter.value.trim().toLowerCase();
      const shown = items.filter((b) => !q || `${b.symbol ?? b} ${b.reason ?? ''}`.toLowerCase().includes(q));
      if (!shown.length) {
        clear(tableBox, h('div', { class: 'card empty' }, items.length ? 'Ничего не найдено' : 'Бан-лист пуст'));
        return;
      }
      clear(tableBox, dataTable(shown, [
        col('Символ', (b) => h('b', {}, symbolOf(b))),
        col('Причина', (b) => b.reason || h('span', { class: 'faint' }, '—')),
        col(`Добавлен, ${zoneLabel()}`, (b) => fmtTime(b.added_at ?? b.created_at), 'num'),
        col('', removeButton, 'right'),
      ], { label: 'Бан-лист' }));
    }

    const symbolOf = (b) => (typeof b === 'string' ? b : b.symbol);

    function removeButton(b) {
      const sym = symbolOf(b);
      const del = h('button', { class: 'btn btn-danger btn-small', type: 'button', 'aria-label': `Убрать ${sym} из бан-листа` }, 'Убрать');
      del.addEventListener('click', async () => {
        if (!await confirmDialog('Убрать из бан-листа?', `Символ ${sym} снова будет участвовать в сканировании.`, 'Убрать')) return;
        const res = await busy(del, () => call('remove_ban', sym), { label: 'Удаление' });
        if (!res.ok) {
          showMsg(msg, 'error', res.error, { prefix: `Не удалось убрать ${sym}` });
          return;
        }
        showMsg(msg, 'ok', `${sym} убран из бан-листа`);
        load();
      });
      return del;
    }

    const loader = createLoader({
      msg,
      fetch: () => call('ban_list'),
      render: (res) => {
        items = listOf(res.data);
        redrawKeepingFocus(tableBox, render);
      },
    });
    const load = loader.load;

    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      const sym = symbol.value.trim().toUpperCase();
      const problem = !sym ? 'Укажите символ, например BTCUSDT'
        : !/^[A-Z0-9._-]{2,30}$/.test(sym) ? 'Символ: латинские буквы и цифры, 2–30 знаков' : '';
      if (!markField(symbol, problem, { box: msg })) {
        symbol.focus();
        return;
      }
      clearMsg(msg);
      const res = await busy(addBtn, () => call('add_ban', sym, reason.value.trim()), { label: 'Добавление' });
      if (!res.ok) {
        showMsg(msg, 'error', res.error, { prefix: `Не удалось добавить ${sym}` });
        return;
      }
      toast(`${sym} добавлен в бан-лист`, 'ok', 3000);
      symbol.value = '';
      reason.value = '';
      showMsg(msg, 'ok', `${sym} добавлен в бан-лист`);
      load();
    });
    refresh.addEventListener('click', () => busy(refresh, load, { label: 'Обновление' }));
    filter.addEventListener('input', render);

    return { el, show: loader.show, hide: loader.hide };
  },
};
