// ---- Printing: window.print() ----
// The document prints with the browser's settings (there is no print dialog); beforeprint and
// afterprint come around it.

function installPrinting() {
  defineValue(global, 'print', function print() {
    fire(global, 'beforeprint', Event, {}, true);
    try {
      N.print();
    } finally {
      fire(global, 'afterprint', Event, {}, true);
    }
  });
}
