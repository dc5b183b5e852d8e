#include "platform/atspi/atspi_dbus.h"

#include "platform/loader/runtime_library.h"

namespace platform::atspi {
namespace {

bool load(Dbus& api) {
  RuntimeLibrary library("libdbus-1.so.3", "libdbus");
  if (!library.complete()) return false;
  auto bind = [&](auto& slot, const char* name) { library.bind(slot, name); };
  bind(api.errorInit, "dbus_error_init");
  bind(api.errorFree, "dbus_error_free");
  bind(api.openPrivate, "dbus_connection_open_private");
  bind(api.close, "dbus_connection_close");
  bind(api.connectionUnref, "dbus_connection_unref");
  bind(api.setExitOnDisconnect, "dbus_connection_set_exit_on_disconnect");
  bind(api.isConnected, "dbus_connection_get_is_connected");
  bind(api.socket, "dbus_connection_get_socket");
  bind(api.send, "dbus_connection_send");
  bind(api.readWrite, "dbus_connection_read_write");
  bind(api.popMessage, "dbus_connection_pop_message");
  bind(api.demarshal, "dbus_message_demarshal");
  bind(api.bytesNeeded, "dbus_message_demarshal_bytes_needed");
  bind(api.hasMessagesToSend, "dbus_connection_has_messages_to_send");
  bind(api.newMethodCall, "dbus_message_new_method_call");
  bind(api.messageUnref, "dbus_message_unref");
  bind(api.setAutoStart, "dbus_message_set_auto_start");
  bind(api.setSerial, "dbus_message_set_serial");
  bind(api.marshal, "dbus_message_marshal");
  bind(api.messageType, "dbus_message_get_type");
  bind(api.replySerial, "dbus_message_get_reply_serial");
  bind(api.signature, "dbus_message_get_signature");
  bind(api.sender, "dbus_message_get_sender");
  bind(api.path, "dbus_message_get_path");
  bind(api.isSignal, "dbus_message_is_signal");
  bind(api.iterInit, "dbus_message_iter_init");
  bind(api.iterInitAppend, "dbus_message_iter_init_append");
  bind(api.iterArgType, "dbus_message_iter_get_arg_type");
  bind(api.iterElementType, "dbus_message_iter_get_element_type");
  bind(api.iterRecurse, "dbus_message_iter_recurse");
  bind(api.iterNext, "dbus_message_iter_next");
  bind(api.iterGetBasic, "dbus_message_iter_get_basic");
  bind(api.iterAppendBasic, "dbus_message_iter_append_basic");
  bind(api.iterOpenContainer, "dbus_message_iter_open_container");
  bind(api.iterCloseContainer, "dbus_message_iter_close_container");
  bind(api.validateBusName, "dbus_validate_bus_name");
  bind(api.validatePath, "dbus_validate_path");
  bind(api.validateInterface, "dbus_validate_interface");
  bind(api.validateMember, "dbus_validate_member");
  bind(api.addressEscapeValue, "dbus_address_escape_value");
  bind(api.free, "dbus_free");
  return library.complete();  // the library stays loaded for the life of the process
}

}  // namespace

const Dbus* dbus() {
  static Dbus api{};
  static const bool loaded = load(api);
  return loaded ? &api : nullptr;
}

}  // namespace platform::atspi
