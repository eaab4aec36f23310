// The DOM shapes that once took time by the square of their size: children read by index,
// getElementById, classList.add, setAttribute, insertBefore the first child, removeChild from the
// front and :nth-child selectors. The page platform test checks their answers at growing sizes and
// page_dom_growth_bench times them, from this one script.
//
// After the script runs, shapes[name](n) builds what the shape needs for size n, runs it and
// answers [milliseconds of the shape's own work (the building left out), whether it answered right].
#ifndef BRONTILE_ENGINE_RENDERER_TESTING_DOM_GROWTH_SHAPES_H_
#define BRONTILE_ENGINE_RENDERER_TESTING_DOM_GROWTH_SHAPES_H_

namespace engine::testing {

inline constexpr char kDomGrowthShapes[] = R"JS(
window.shapeHost = (n, make) => { const host = document.createElement('div'); document.body.append(host);
  for (let i = 0; i < n; ++i) host.appendChild(make(i)); return host; };
window.shapes = {
  childNodesByIndex(n) { const host = shapeHost(n, () => document.createElement('i')); const t = performance.now(); let seen = 0;
    for (let i = 0; i < host.childNodes.length; ++i) if (host.childNodes[i].nodeType === 1) ++seen;
    for (let i = 0; i < host.children.length; ++i) if (host.children[i].parentNode === host) ++seen;
    const ms = performance.now() - t; host.remove(); return [ms, seen === 2 * n]; },
  getElementById(n) { const p = 'id' + (window.idRun = (window.idRun ?? 0) + 1) + '-';  // ids of this run only
    const host = shapeHost(n, (i) => { const e = document.createElement('i'); e.id = p + i; return e; });
    const kids = host.children; const t = performance.now(); let found = 0;
    for (let i = 0; i < n; ++i) if (document.getElementById(p + i) === kids[i]) ++found;
    const ms = performance.now() - t; host.remove(); return [ms, found === n && document.getElementById(p + 0) === null]; },
  classListAdd(n) { const e = document.createElement('div'); const t = performance.now();
    for (let i = 0; i < n; ++i) e.classList.add('c' + i);
    const ms = performance.now() - t; return [ms, e.classList.length === n && e.classList.contains('c' + (n - 1)) && e.className.startsWith('c0 c1 c2 ')]; },
  setAttribute(n) { const e = document.createElement('div'); const t = performance.now();
    for (let i = 0; i < n; ++i) e.setAttribute('data-a' + i, String(i));
    const ms = performance.now() - t; return [ms, e.getAttribute('data-a' + (n - 1)) === String(n - 1) && e.attributes.length === n]; },
  insertBeforeFirst(n) { const host = shapeHost(0); const t = performance.now();
    for (let i = 0; i < n; ++i) { const e = document.createElement('i'); e.id = 'f' + i; host.insertBefore(e, host.firstChild); }
    const ms = performance.now() - t; const ok = host.childNodes.length === n && host.firstChild.id === 'f' + (n - 1) && host.lastChild.id === 'f0';
    host.remove(); return [ms, ok]; },
  removeFromTheFront(n) { const host = shapeHost(n, () => document.createElement('i')); const t = performance.now();
    while (host.firstChild) host.removeChild(host.firstChild);
    const ms = performance.now() - t; const ok = host.childNodes.length === 0; host.remove(); return [ms, ok]; },
  nthChild(n) { const host = shapeHost(n, () => document.createElement('p')); const t = performance.now();
    const counts = [host.querySelectorAll(':scope > :nth-child(2n)').length, host.querySelectorAll('p:nth-last-child(3n+1)').length,
                    host.querySelectorAll('p:nth-of-type(5), p:last-child').length];
    const ms = performance.now() - t; host.remove(); return [ms, counts.join() === [n / 2, Math.ceil(n / 3), 2].join()]; },
};
)JS";

inline constexpr const char* kDomGrowthShapeNames[] = {"childNodesByIndex",  "getElementById",     "classListAdd",
                                                        "setAttribute",       "insertBeforeFirst",  "removeFromTheFront",
                                                        "nthChild"};

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_RENDERER_TESTING_DOM_GROWTH_SHAPES_H_
