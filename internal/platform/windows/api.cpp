// The seam's storage and the owners' close rules.
#include "internal/platform/windows/api.h"

namespace zelto::win {
namespace {
// Every pointer is null until install() runs.
WindowsApi installed;
}

const WindowsApi& api() { return installed; }
// Copies the pointers only: the implementations must outlive their use.
void install(const WindowsApi& implementation) { installed = implementation; }

// The implementation is looked up at closing time, not when the handle was opened.
void KernelHandleTraits::close(Handle handle) { api().process->closeHandle(handle); }
void RegistryKeyTraits::close(Handle handle) { api().registry->closeKey(handle); }
void ServiceHandleTraits::close(Handle handle) { api().serviceControl->closeServiceHandle(handle); }

}  // namespace zelto::win
