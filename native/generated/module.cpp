// The generated module that names no program: every contract symbol, no
// translated unit, no RAM view and no hook site.
