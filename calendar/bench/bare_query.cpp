// The client library's own cost for a range query, as a whole process: the registry, one
// calendar opened and its instances in the range expanded, nothing described or written.
// usage: bench_calendar_bare_query <calendar uid> <from seconds> <to seconds>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <cstdio>
#include <cstdlib>

namespace {

gboolean count(ICalComponent*, ICalTime*, ICalTime*, gpointer data, GCancellable*, GError**) {
  ++*static_cast<long*>(data);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry) return 1;
  ESource* source = e_source_registry_ref_source(registry, argv[1]);
  if (!source) return 1;
  EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                              static_cast<guint32>(-1), nullptr, &error);
  if (!client) return 1;
  e_cal_client_set_default_timezone(E_CAL_CLIENT(client), e_cal_util_get_system_timezone());
  long instances = 0;
  e_cal_client_generate_instances_sync(E_CAL_CLIENT(client), std::atol(argv[2]), std::atol(argv[3]), nullptr,
                                       count, &instances);
  std::printf("%ld\n", instances);
  g_object_unref(client);
  g_object_unref(source);
  g_object_unref(registry);
  return 0;
}
