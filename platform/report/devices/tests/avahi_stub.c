/* Stands in for the Avahi client inside an ippeveprinter the tests start:
   the printer registers itself for DNS-SD at start-up and gives up when no
   Avahi daemon answers, which a test machine does not run. Every call
   succeeds and nothing is announced. Loaded with LD_PRELOAD into that one
   child process only. */
static char kStubObject[256];

void* avahi_client_new(const void* poll, int flags, void* callback, void* data, int* error) {
  if (error) *error = 0;
  return kStubObject;
}
int avahi_client_errno(void* client) { return 0; }
const char* avahi_client_get_host_name_fqdn(void* client) { return "localhost"; }
void* avahi_entry_group_new(void* client, void* callback, void* data) { return kStubObject; }
int avahi_entry_group_add_service_strlst(void* group, int interface, int protocol, int flags, const char* name,
                                         const char* type, const char* domain, const char* host, unsigned short port,
                                         void* txt) {
  return 0;
}
int avahi_entry_group_add_service_subtype(void* group, int interface, int protocol, int flags, const char* name,
                                          const char* type, const char* domain, const char* subtype) {
  return 0;
}
int avahi_entry_group_commit(void* group) { return 0; }
int avahi_entry_group_free(void* group) { return 0; }
void* avahi_threaded_poll_new(void) { return kStubObject; }
const void* avahi_threaded_poll_get(void* poll) { return kStubObject; }
int avahi_threaded_poll_start(void* poll) { return 0; }
void avahi_threaded_poll_lock(void* poll) {}
void avahi_threaded_poll_unlock(void* poll) {}
