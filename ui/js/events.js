// The page's own events, all on `window`: their names and what each one carries, in one place.
// Modules send and hear them by these names only, through emit() and on().

// The host made window.panel.api (at every page load); no detail. The host's name, not ours.
export const PANEL_READY = 'panel-ready';
// The panel's settings were (re)loaded; detail: the settings record (state.config).
export const CONFIG = 'korvan:config';
// The link to the server changed; detail: {connected, cameBack, error}.
export const CONNECTION = 'korvan:connection';
// Check the link to the server again now (new connection settings); no detail.
export const RECONNECT = 'korvan:reconnect';
// A check of the link has ended (every check, changed or not); detail: state.link.
export const LINK_CHECKED = 'korvan:link-checked';
// A switch to another server begins: lists that arrive now may come from either; no detail.
export const SERVER_CHANGING = 'korvan:server-changing';
// Signals that arrived since the last look (announced or not); detail: {family: 'admin' | 'veltrin', items}.
export const NEW_SIGNALS = 'korvan:new-signals';
// Open a section by name or alias, with its heading focused; detail: the name ("veltrin/analyzer").
export const OPEN_SECTION = 'korvan:open-section';
// The host's word that the panel went into the tray or came back (at every change); detail:
// {hidden}. The host's name, not ours.
export const PANEL_HIDDEN = 'korvan:panel-hidden';
// Whether the trader can see the panel changed; detail: {shown, cameForward}.
export const PRESENCE = 'korvan:presence';

export function emit(name, detail) {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function on(name, listener) {
  window.addEventListener(name, listener);
}

export function off(name, listener) {
  window.removeEventListener(name, listener);
}
