/*
 * Exposes the C string from greeting() to JavaScript: init attaches greet to the module's exports,
 * and each call of it builds a new string.
 */
#include <node_api.h>

#include "greeting.h"

static napi_value greet(napi_env env, napi_callback_info info) {
  napi_value out;
  (void)info;
  /* NAPI_AUTO_LENGTH has the length taken from the terminating zero, so the text must be
     zero-terminated UTF-8. */
  napi_create_string_utf8(env, greeting(), NAPI_AUTO_LENGTH, &out);
  return out;
}

static napi_value init(napi_env env, napi_value exports) {
  napi_value fn;
  napi_create_function(env, "greet", NAPI_AUTO_LENGTH, greet, NULL, &fn);
  napi_set_named_property(env, exports, "greet", fn);
  return exports;
}

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
