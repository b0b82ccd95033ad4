#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Quellon::Windows {

// An image as the system mapped it: a module of this process, or the main image of another
// process read through its handle.
class MappedImage {
  public:
    virtual ~MappedImage() = default;
    // The address the image was mapped at.
    virtual std::uintptr_t Base() const = 0;
    // Copies `size` bytes from `rva` on; false when any of them cannot be read.
    virtual bool Read(std::uint32_t rva, void* into, std::size_t size) const = 0;
};

// The address at which the loader binds the function that an image imports from the module
// `module` by `name` (or, when `name` is empty, by `ordinal`); 0 when there is no such module
// or function. Resolved independently of the image being judged, so that an import slot is
// compared with what the loader must have written there and never with itself.
using ImportResolver =
    std::function<std::uintptr_t(const std::string& module, const std::string& name, WORD ordinal)>;

// Whether `image` holds what the loader makes of the open PE file `file`: every byte of the
// image that can be told from the file is computed from the file alone (never from the image
// judged) and compared.
//
// The file's own base relocations are applied for the address the image was mapped at. With a
// null `loaded` the image has only been mapped (a process created suspended: neither the loader's
// binding nor any of its code has run), and then every byte of its headers and of every section
// is compared. Otherwise the image has been loaded and run, and what it wrote since can no
// longer be told from the file; compared are the whole header region (the image base field may
// hold the address mapped at), every section that is not writable, every data directory's range
// and the tables they point to that the loader or the runtime read (exports, imports, delay
// imports, TLS with its template and callback array, load configuration, relocations), the
// C runtime's start-up tables (.CRT), and every import slot against the function that
// `loaded` resolves for it; the GNU runtime's pseudo-relocations are applied from the file's own
// list, with the imported addresses so resolved. The entry point and every TLS callback must
// lie in a section that is compared. Left out are only the slots that the loader fills with
// values of its own (the TLS index, the security cookie, a delay-loaded module's handle).
// Past the size that the headers or a compared section declare, up to the end of its aligned
// extent, the system maps more of the file or zeros: there each byte must be the file's or zero.
//
// Returns an empty text when the image is the file's, else the part that differs and where.
std::wstring ImageDifference(const MappedImage& image, HANDLE file, const ImportResolver* loaded);

// Whether `process`, created suspended from the open `file`, has mapped exactly that file as its
// main image (found through its PEB). Nothing of it has run yet, so every byte of its headers
// and sections is compared (ImageDifference with nothing loaded). Empty when it has, else why
// not.
std::wstring ProcessImageDifference(HANDLE process, HANDLE file);

}  // namespace Quellon::Windows
