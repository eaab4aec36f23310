// The display tests' popup windows, for the script of runtime/api/tests/display_page_script.h.
#ifndef BRONTILE_RUNTIME_API_TESTS_DISPLAY_PAGE_POPUPS_H_
#define BRONTILE_RUNTIME_API_TESTS_DISPLAY_PAGE_POPUPS_H_

namespace runtime::testing {

// `popups(type, count)`: the viewable X windows of this process of that window type, once there
// are `count` of them, with their geometry; `windowOrigin(id)`: where a window's content is on the
// screen.
inline constexpr char kDisplayPagePopupTools[] = R"JS(
const popupsNow = async (type) => {
  const found = [];
  for (const id of (await sh(`xdotool search --pid ${process.pid} --onlyvisible --classname brontile`)).trim().split('\n')) {
    if (!/^\d+$/.test(id)) continue;
    if (!(await sh('xprop -id ' + id + ' _NET_WM_WINDOW_TYPE')).includes('_NET_WM_WINDOW_TYPE_' + type)) continue;
    const info = await sh('xwininfo -id ' + id);
    if (!info.includes('IsViewable')) continue;
    const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
    found.push({ id, x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height'),
                 redirect: info.includes('Override Redirect State: yes') });
  }
  return found;
};
const popups = async (type, count) => {
  let found = [];
  for (let i = 0; i < 200; ++i) {
    found = await popupsNow(type);
    if (found.length === count) break;
    await new Promise((r) => setTimeout(r, 25));
  }
  return found;
};
const windowOrigin = async (id) => {
  const info = await sh('xwininfo -id ' + id);
  const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
};
)JS";

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_TESTS_DISPLAY_PAGE_POPUPS_H_
