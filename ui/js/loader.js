// One loader per list or card: it numbers its requests so that only the newest answer is
// drawn (a slow answer to an older choice never lands under a newer one), shows the state of
// the load, stamps the last good load "обновлено HH:MM", shows failures in Russian, refreshes
// at an interval only while its section is shown and the trader can see the panel, and
// reloads when the connection comes back.
import { showMsg, clearMsg } from './messages.js';
import { fmtStamp } from './format.js';
import { whileShown } from './presence.js';
import { on, CONNECTION } from './events.js';

// fetch(): a Promise of an answer {ok, data | error}; render(answer) draws a good answer.
// msg: the message box for failures; stamp: an element for the "обновлено" stamp;
// everyMs: refresh interval while shown (0: none); onError(answer) after a failed load.
// loaded(answer): whether a good answer brought anything (no "обновлено" stamp otherwise).
export function createLoader({ fetch, render, msg = null, stamp = null, everyMs = 0, onError = null, errorPrefix = '', loaded = () => true }) {
  let seq = 0;
  let timer = null;
  let shown = false;
  let inFlight = 0;

  function setLoading(started) {
    inFlight += started ? 1 : -1;
    stamp?.classList.toggle('is-loading', inFlight > 0);
  }

  async function load() {
    seq += 1;
    const mine = seq;
    setLoading(true);
    let res;
    try {
      res = await fetch();
    } catch (e) {
      res = { ok: false, error: (e && e.message) || String(e) };
    } finally {
      setLoading(false);
    }
    if (mine !== seq) return { ...res, stale: true };
    if (!res || !res.ok) {
      showMsg(msg, 'error', res && res.error, { prefix: errorPrefix });
      onError?.(res || { ok: false });
      return res;
    }
    clearMsg(msg);
    render(res);
    if (stamp && loaded(res)) {
      stamp.textContent = fmtStamp();
      stamp.dataset.at = String(Date.now());
    } else if (stamp) {
      stamp.textContent = '';
      delete stamp.dataset.at;
    }
    return res;
  }

  function tick() {
    if (shown) load();
  }

  function onConnection(e) {
    if (shown && e.detail && e.detail.cameBack) load();
  }
  on(CONNECTION, onConnection);

  return {
    load,
    // Drops whatever is under way: its answer will not be drawn.
    forget() {
      seq += 1;
    },
    get loading() {
      return inFlight > 0;
    },
    show() {
      shown = true;
      timer?.stop();
      timer = everyMs ? whileShown(everyMs, tick) : null;
      return load();
    },
    hide() {
      shown = false;
      timer?.stop();
      timer = null;
    },
  };
}
