/* A consumer of the installed library, in C99: prints the version and the
 * exact cutoff at one point (or the status it gets there). */
#include <stdio.h>

#include <vantrel.h>

int main(void) {
  vantrel_cutoff_t c;
  int s;
  printf("version %s\n", vantrel_version());
  s = vantrel_cutoff(137, 42.5, -1, VANTREL_EPS_TABLE, &c);
  if (s == VANTREL_OK)
    printf("cutoff 137 42.5 -1: x = %.17g\n", c.x);
  else
    printf("cutoff 137 42.5 -1: status %d: %s\n", s, vantrel_strerror(s));
  return 0;
}
