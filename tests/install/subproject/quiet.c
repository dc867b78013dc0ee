/* Code that -Wall -Wextra warn about (an unused parameter, a comparison of
 * signed and unsigned), built with -Werror: it compiles only if none of
 * vantrel's warning flags reach the parent's targets. */
int quiet(int unused, unsigned n);

int quiet(int unused, unsigned n) {
  int i = -1;
  return i < n;
}
