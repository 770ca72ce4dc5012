// Placeholder: this area is not built yet.
#include "../commands.h"
#include "../debug.h"
#include "../dep.h"
#include "../filedef.h"
#include "../hash.h"
#include "../job.h"
#include "../makeint.h"
#include "../os.h"
#include "../output.h"
#include "../rule.h"
#include "../variable.h"

namespace vorn {

int os_stat(const char* path, file_status* st) { not_built("os_stat"); }
int os_lstat(const char* path, file_status* st) { not_built("os_lstat"); }
long os_readlink(const char* path, char* buf, std::size_t size) { not_built("os_readlink"); }
int os_access(const char* path, int mode) { not_built("os_access"); }
int os_unlink(const char* path) { not_built("os_unlink"); }
int os_chdir(const char* path) { not_built("os_chdir"); }
int os_touch_now(const char* path) { not_built("os_touch_now"); }
char* getcwd_fs(char* buf, int size) { not_built("getcwd_fs"); }
char* os_realpath(const char* path, char* buf, std::size_t size) { not_built("os_realpath"); }
bool os_is_absolute(const char* name) { not_built("os_is_absolute"); }
os_dir* os_opendir(const char* path) { not_built("os_opendir"); }
const char* os_readdir(os_dir* dir) { not_built("os_readdir"); }
void os_closedir(os_dir* dir) { not_built("os_closedir"); }
int os_volume_kind(const char* path) { not_built("os_volume_kind"); }
long os_read(int fd, void* buf, std::size_t count) { not_built("os_read"); }
long os_write(int fd, const void* buf, std::size_t count) { not_built("os_write"); }
std::int64_t os_lseek(int fd, std::int64_t offset, int whence);  // whence as SEEK_* int os_close(int fd) { not_built("os_lseek"); }
int os_dup(int fd) { not_built("os_dup"); }
int os_dup2(int fd, int fd2) { not_built("os_dup2"); }
int os_fileno(std::FILE* f) { not_built("os_fileno"); }
bool os_isatty(int fd) { not_built("os_isatty"); }
bool os_same_stream(int fd1, int fd2) { not_built("os_same_stream"); }
const char* os_tmpdir() { not_built("os_tmpdir"); }
int os_tmpfd() { not_built("os_tmpfd"); }
std::FILE* os_tmpfile_named(char** name, const char* template_) { not_built("os_tmpfile_named"); }
long os_getpid() { not_built("os_getpid"); }
void os_sleep_seconds(unsigned int seconds) { not_built("os_sleep_seconds"); }
void os_sleep_ms(unsigned int ms) { not_built("os_sleep_ms"); }
std::int64_t os_time_now() { not_built("os_time_now"); }
bool os_load_average(double* load) { not_built("os_load_average"); }
void os_install_fatal_signal_handlers(void (*handler)(int)) { not_built("os_install_fatal_signal_handlers"); }
void os_raise_default(int sig) { not_built("os_raise_default"); }
void os_install_exception_handler() { not_built("os_install_exception_handler"); }
const char* os_command_line() { not_built("os_command_line"); }
int os_execvp(const char* file, char* const argv[], char* const envp[]) { not_built("os_execvp"); }

}  // namespace vorn
