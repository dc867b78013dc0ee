/* vantrel.h compiles as strict C99 (built with -std=c99 -pedantic
 * -Werror), and its types are what an iso_c_binding interface declares. */
#include <stddef.h>

#include "vantrel.h"

typedef char vantrel_cutoff_is_three_doubles[sizeof(vantrel_cutoff_t) == 3 * sizeof(double) ? 1 : -1];

int vantrel_c_header_check(void) {
  vantrel_cutoff_t c;
  vantrel_table_header_t h;
  (void)h;
  return vantrel_cutoff(137, 42.5, -1, VANTREL_EPS_TABLE, &c);
}
