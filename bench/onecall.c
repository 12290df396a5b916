/* The smallest useful client of the hardening service: COUNT times, open a private connection
 * to the system bus, call one method without arguments, read the reply, close. The floor
 * against which the tool's own calls are measured.
 *
 *   onecall [-n COUNT] OBJECT_PATH INTERFACE MEMBER
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

static int call_once(const char* path, const char* interface, const char* member) {
  sd_bus* bus = NULL;
  sd_bus_message* reply = NULL;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    fprintf(stderr, "onecall: no connection: %s\n", strerror(-r));
    return -1;
  }
  r = sd_bus_call_method(bus, "org.tovrik.Quellon", path, interface, member, &error, &reply, "");
  if (r < 0)
    fprintf(stderr, "onecall: %s: %s\n", member, error.message ? error.message : strerror(-r));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r < 0 ? -1 : 0;
}

int main(int argc, char** argv) {
  long count = 1;
  int opt;
  while ((opt = getopt(argc, argv, "n:")) != -1) {
    if (opt != 'n') goto usage;
    count = strtol(optarg, NULL, 10);
  }
  if (argc - optind != 3 || count < 1) goto usage;
  for (long k = 0; k < count; ++k)
    if (call_once(argv[optind], argv[optind + 1], argv[optind + 2]) < 0) return 1;
  return 0;
usage:
  fprintf(stderr, "usage: onecall [-n COUNT] OBJECT_PATH INTERFACE MEMBER\n");
  return 2;
}
