// Whether the trader can see the panel: the page is visible and the window is not hidden in
// the tray. The tray state is the panel's own flag: asked once when the page starts (or loads
// again), then told by the host at every change with the page event PANEL_HIDDEN, so the page
// never polls for it. Announces every change as PRESENCE (events.js) with {shown, cameForward}.
import { call } from './api.js';
import { emit, off, on, PANEL_HIDDEN, PRESENCE } from './events.js';

let trayHidden = false;
let lastShown = true;
let started = false;
// The host's events are newer than any answer still on its way.
let told = 0;

export function panelShown() {
  return document.visibilityState === 'visible' && !trayHidden;
}

function announce() {
  const shown = panelShown();
  if (shown === lastShown) return;
  const cameForward = shown && !lastShown;
  lastShown = shown;
  emit(PRESENCE, { shown, cameForward });
}

// A repeating timer for what is only for the eyes: it runs while the panel is shown and is
// cleared while it is out of sight, so that a panel waiting in the tray is not woken for work it
// would skip. Back on screen it starts again from a whole interval: what must come at once on the
// return is loaded by the PRESENCE handlers. Answers a handle whose stop() ends it for good.
export function whileShown(everyMs, tick) {
  let timer = null;
  let stopped = false;
  const sync = () => {
    const run = !stopped && panelShown();
    if (run && timer === null) timer = setInterval(tick, everyMs);
    else if (!run && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  on(PRESENCE, sync);
  sync();
  return {
    stop() {
      stopped = true;
      sync();
      off(PRESENCE, sync);
    },
  };
}

// Asks the flag once: at start, and when the page has its API again after a load.
export async function askTray() {
  const before = told;
  const res = await call('is_panel_hidden');
  if (res.ok && res.data && before === told) trayHidden = !!res.data.hidden;
  announce();
}

export function startPresence() {
  if (started) return;
  started = true;
  lastShown = panelShown();
  document.addEventListener('visibilitychange', announce);
  on(PANEL_HIDDEN, (e) => {
    told += 1;
    trayHidden = !!e.detail?.hidden;
    announce();
  });
  askTray();
}
