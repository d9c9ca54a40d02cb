// Whether the desktop back end's web views composite their pages on the GPU. WebKitGTK composites
// with OpenGL; on a machine without a GPU render node (a virtual machine, a remote or virtual X
// server) that is Mesa's software rasteriser, on which the page's first frame (its blurs, shadows
// and large pictures) takes seconds and its pictures come a frame later still, while painting
// without compositing shows the whole page in well under a second. So compositing is used only
// where a GPU can do it.
// Thread-safety: a pure function of its arguments and the folder it reads.
#ifndef PLATFORM_WEBVIEW_GTK_RENDER_POLICY_H_
#define PLATFORM_WEBVIEW_GTK_RENDER_POLICY_H_

#include <string>

namespace webview::gtk {

// The folder of the system's DRM devices, where a GPU's render node is "renderD<minor>".
inline constexpr char kDrmDeviceFolder[] = "/dev/dri";

// True when `dri_folder` holds a render node and `libgl_always_software` (the value of
// LIBGL_ALWAYS_SOFTWARE, or null when unset) does not tell Mesa to rasterise in software.
bool gpu_compositing_available(const std::string& dri_folder, const char* libgl_always_software);

}  // namespace webview::gtk

#endif  // PLATFORM_WEBVIEW_GTK_RENDER_POLICY_H_
