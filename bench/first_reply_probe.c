/* Preloaded into a program under the start-up benchmark: records when the
 * program answers its first script message. On that first answer it writes the
 * CLOCK_MONOTONIC time in nanoseconds to the file named by
 * KORVELIN_BENCH_REPLY_FILE, then hands the call on unchanged. The preload is
 * taken out of the environment at once, so the web and network processes the
 * program starts run without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef void (*return_value_fn)(WebKitScriptMessageReply*, JSCValue*);

static char reply_file[4096];
static int answered;

__attribute__((constructor)) static void take_settings(void) {
  const char* file = getenv("KORVELIN_BENCH_REPLY_FILE");
  if (file != NULL && strlen(file) < sizeof reply_file) strcpy(reply_file, file);
  unsetenv("LD_PRELOAD");
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  static return_value_fn next;
  if (next == NULL) {
    /* POSIX guarantees that a function's address survives this copy. */
    void* symbol = dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
    memcpy(&next, &symbol, sizeof next);
  }
  if (!answered && reply_file[0] != '\0') {
    answered = 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* out = fopen(reply_file, "w");
    if (out != NULL) {
      fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
      fclose(out);
    }
  }
  next(reply, value);
}
