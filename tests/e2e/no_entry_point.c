/* A shared library that is not a filter: it has no VwGetRtns. */
int pdx_e2e_not_a_filter(void) { return 0; }
