// Main-world half of embedded pages, run in a page's own world when the page allows embedded
// pages. The framework's world hands over what the page element needs (embeddedPageInternals);
// this lets the element be defined in the page's world and gives its definition the marker of the
// frames that show embedded pages, which the framework then leaves alone.
'use strict';
const { allowEmbeddedPageDefinition, markEmbeddedPage, embeddedPageInternals } = frameworkApi;
if (embeddedPageInternals && typeof embeddedPageInternals.defineElement === 'function') {
  allowEmbeddedPageDefinition(window, () => embeddedPageInternals.defineElement(markEmbeddedPage));
}
