/** The frosted pill look (drawn by the style sheet's `mw-glass-pill`). */
export const glassPill = "mw-glass-pill";
