'use strict';
// The renderer's set-up, a function of (process, require), run in each framework context of a
// page that embeds the script runtime: the page-side messaging API, then the application's code
// is reported loaded, which lets the page's own scripts run.

// @include _page_messaging.js

const support = process._linkedBinding('brontile_common_runtime');
const { ipc } = process._linkedBinding('brontile_renderer_ipc');
installPageMessaging(globalThis, ipc, support.setHiddenValue);
process.markAppCodeLoaded();
