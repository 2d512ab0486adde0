// module.cpp - the compiled core of the Python package `vornlzw`
// (vornlzw._vornlzw), a pybind11 module over the C++ interface in
// vornlzw.hpp and vornlzw_predictors.hpp and over the containers' readers.
//
// It holds every function that touches coded data: the imagecodecs-style
// lzw_decode / lzw_encode / lzw_check for TIFF LZW, the general decode /
// encode over the three dialects, the streaming Decoder and Encoder classes,
// DecodeReport, read_gif (the containers' GIF reader), and the row
// predictors behind vornlzw.unpredict.  The package's __init__.py gives
// these their signatures and adds what is plain Python (the NumPy-facing
// wrappers, register_tifffile, register_pillow); the functions here take
// their arguments in order, as plain objects, and check their types.
//
// Decoding and encoding run the library's window loops (Decoder::run,
// Encoder::run); decoding reads why a stream stopped from its
// DecodeReport, and the tolerant policy is the library's.  Input is any
// object with the buffer protocol (a non-contiguous one is copied into C
// order first); output is a bytes or
// bytearray object grown in place, or the caller's writable buffer.  The
// GIL is released while data is coded, from 8 KiB of work on (ReleaseFor):
// the buffers stay exported (so a bytearray cannot be resized meanwhile),
// and a streaming object refuses a second thread while one is inside it.
// No NumPy headers: arrays come in and go out through the buffer protocol
// only.
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vornlzw.hpp"
#include "vornlzw_predictors.hpp"
#include "vornlzw_containers/gif_reader.h"
#include "vornlzw_containers/tiff_reader.h"

namespace py = pybind11;
using namespace py::literals;

namespace {

// ------------------------------------------------------------ errors

// The exception and warning classes live in vornlzw/_errors.py, so that
// they are ordinary Python classes with attributes; looked up on first use.
py::object error_class(const char* name) {
    // Importing a module that is already loaded is just a lookup, so no class object is cached
    // here. The GIL must be held, as for the other helpers that raise or warn.
    return py::module_::import("vornlzw._errors").attr(name);
}

// PyErr_SetObject sets the Python error with its own references, and error_already_set then picks
// that pending error up. Setting it first is essential, because the C++ exception carries whatever
// error Python has pending when it is built.
[[noreturn]] void raise_object(const py::object& type, const py::object& value) {
    PyErr_SetObject(type.ptr(), value.ptr());
    throw py::error_already_set();
}

// The class is called like in Python, with the message first and offset and partial by keyword, so
// its constructor has to keep accepting those names. Callers pass the bytes already coded as
// partial, which lets a Python caller rescue them from the exception.
[[noreturn]] void raise_lzw(const char* cls, const std::string& message, std::uint64_t offset, py::bytes partial) {
    const py::object type = error_class(cls);
    raise_object(type, type(message, "offset"_a = offset, "partial"_a = std::move(partial)));
}

// Every call comes through one function of the package: the warning
// points at its caller.
void warn_truncated(const std::string& message) {
    if (PyErr_WarnEx(error_class("TruncatedWarning").ptr(), message.c_str(), 2) < 0) throw py::error_already_set();
}

[[noreturn]] void raise_value(const std::string& message) { throw py::value_error(message); }
[[noreturn]] void raise_type(const std::string& message) { throw py::type_error(message); }

// ------------------------------------------------------------ buffers

// A read-only view of any buffer object, as C-ordered contiguous bytes.
class InBuffer {
public:
    explicit InBuffer(const py::handle& obj) {
        // PyBUF_FULL_RO accepts read-only, strided and multi-dimensional exporters. Whatever error
        // the exporter set is cleared and replaced by one TypeError that names the type of the
        // object.
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_FULL_RO) != 0) {
            PyErr_Clear();
            raise_type(std::string("a bytes-like object (the buffer protocol) is required, not '") +
                       Py_TYPE(obj.ptr())->tp_name + "'");
        }
        held_ = true;
        // A strided view has gaps, so its items are gathered into copy_ in C order. For a 4 by 6
        // byte array sliced to every second column, view_.len is 12 and copy_ receives those 12
        // bytes row by row.
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            copy_.resize(static_cast<std::size_t>(view_.len));
            if (PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C') != 0) throw py::error_already_set();
        }
    }
    InBuffer(const InBuffer&) = delete;
    InBuffer& operator=(const InBuffer&) = delete;
    ~InBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    std::span<const std::uint8_t> bytes() const noexcept {
        // An empty copy_ means that the exporter's own memory is used. A view of length zero ends
        // up here too and gives an empty span. The span stays valid as long as this object does.
        if (!copy_.empty()) return copy_;
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }
    const Py_buffer& view() const noexcept { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
    std::vector<std::uint8_t> copy_;
};

// A writable, C-contiguous buffer given as `out`.
class OutBuffer {
public:
    explicit OutBuffer(const py::handle& obj) {
        // Here the exporter itself must refuse read-only or strided memory. Unlike InBuffer there
        // is no copy to fall back on, since results written to a copy would not reach the caller.
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
            PyErr_Clear();
            raise_type(std::string("out must be None, an int or a writable C-contiguous buffer, not '") +
                       Py_TYPE(obj.ptr())->tp_name + "'");
        }
        held_ = true;
    }
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;
    ~OutBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    std::span<std::uint8_t> bytes() const noexcept {
        return {static_cast<std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Where decoded or encoded bytes go: a fixed region (the caller's buffer,
// or a bytes object of the size asked for) that ends the work when it is
// full, or a new bytes or bytearray object that grows as the output comes.
// A growing output starts in a heap block of our own (malloc reuses the
// memory of the last one, with no fresh pages to fault in), copied into
// the result at the end; from move_to_object bytes on it moves into the
// result object itself, which then grows in place (realloc, which moves no
// pages of a large block), so a large output is copied at most once, that
// early, and memory peaks near its size, not at twice it.
class Sink {
public:
    enum class Grows { Bytes, Bytearray };
    static constexpr std::size_t move_to_object = std::size_t{16} << 20;

    Sink(std::uint8_t* fixed, std::size_t capacity) : data_(fixed), capacity_(capacity), fixed_(true) {}
    // Needs the GIL, as does the destructor.
    explicit Sink(Grows kind = Grows::Bytes) : kind_(kind) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() {
        if (owner_ != nullptr) Py_DECREF(owner_);
        else if (!fixed_) std::free(data_);
    }

    // The next output window (at most vornlzw::max_window bytes), empty
    // when a fixed region is full or memory is exhausted.  Growing the
    // result object takes the GIL for the moment of the resize, when it
    // was released.
    std::span<std::uint8_t> window() noexcept {
        if (!fixed_ && capacity_ - used_ < vornlzw::max_window && !grow()) return {};
        return {data_ + used_, std::min(capacity_ - used_, vornlzw::max_window)};
    }
    // Decoder::run and Encoder::run hand over the bytes written at the
    // window's start.
    bool take(std::span<std::uint8_t> bytes) noexcept {
        used_ += bytes.size();
        return true;
    }
    std::size_t size() const noexcept { return used_; }
    const std::uint8_t* data() const noexcept { return data_; }
    bool out_of_memory() const noexcept { return out_of_memory_; }
    // A copy of what was written (the partial output of an error).
    py::bytes copy() const { return {reinterpret_cast<const char*>(data_), used_}; }
    // The result: a growing output as its object, cut to what was written
    // (the sink is empty after); a fixed region's bytes copied.
    py::object take() {
        if (fixed_) return copy();
        if (owner_ == nullptr) {
            PyObject* o = new_object(used_);
            if (o == nullptr) throw py::error_already_set();
            if (used_ != 0) std::memcpy(object_data(o), data_, used_);
            std::free(std::exchange(data_, nullptr));
            capacity_ = used_ = 0;
            return py::reinterpret_steal<py::object>(o);
        }
        if (!resize(used_)) throw py::error_already_set();
        data_ = nullptr;
        capacity_ = used_ = 0;
        return py::reinterpret_steal<py::object>(std::exchange(owner_, nullptr));
    }

private:
    bool grow() noexcept {
        if (out_of_memory_) return false;
        std::size_t grown = capacity_ < (1u << 16) ? (1u << 17) : capacity_ * 2;
        if (grown - used_ < vornlzw::max_window) grown = used_ + vornlzw::max_window;
        if (grown <= move_to_object) {
            void* p = std::realloc(data_, grown);
            if (p == nullptr) return fail();
            data_ = static_cast<std::uint8_t*>(p);
            capacity_ = grown;
            return true;
        }
        if (grown > static_cast<std::size_t>(PY_SSIZE_T_MAX)) return fail();
        py::gil_scoped_acquire locked;
        if (owner_ == nullptr) {
            owner_ = new_object(grown);
            if (owner_ == nullptr) return fail_with_gil();  // the heap block stays, freed by the destructor
            if (used_ != 0) std::memcpy(object_data(owner_), data_, used_);
            std::free(data_);
        } else if (!resize(grown)) {
            if (owner_ == nullptr) data_ = nullptr;  // _PyBytes_Resize freed the object
            return fail_with_gil();
        }
        data_ = object_data(owner_);
        capacity_ = grown;
        return true;
    }
    bool fail() noexcept {
        out_of_memory_ = true;  // reported as NoMemory by the caller
        return false;
    }
    bool fail_with_gil() noexcept {
        PyErr_Clear();
        return fail();
    }
    // With the GIL.
    PyObject* new_object(std::size_t size) const noexcept {
        const auto n = static_cast<Py_ssize_t>(size);
        return kind_ == Grows::Bytes ? PyBytes_FromStringAndSize(nullptr, n) : PyByteArray_FromStringAndSize(nullptr, n);
    }
    std::uint8_t* object_data(PyObject* o) const noexcept {
        return reinterpret_cast<std::uint8_t*>(kind_ == Grows::Bytes ? PyBytes_AS_STRING(o) : PyByteArray_AS_STRING(o));
    }
    bool resize(std::size_t size) noexcept {
        if (kind_ == Grows::Bytearray) return PyByteArray_Resize(owner_, static_cast<Py_ssize_t>(size)) == 0;
        return _PyBytes_Resize(&owner_, static_cast<Py_ssize_t>(size)) == 0;  // on failure owner_ is gone
    }

    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    bool fixed_ = false;
    bool out_of_memory_ = false;
    Grows kind_ = Grows::Bytes;
    PyObject* owner_ = nullptr;  // the result object, once the output moved into it
};

// ------------------------------------------------------------ the GIL

// Below this many bytes of work (input or output, whichever is larger) a
// call keeps the GIL: letting it go and taking it back, with other threads
// waiting for it, costs more than decoding a small strip.  Measured with
// seven threads decoding 16-bit strips against one thread: keeping the GIL
// wins up to strips of about 4 KiB (some 5.5 KiB of codes), letting it go
// from about 8 KiB (11 KiB of codes) on.  _set_gil_threshold changes it for
// measurements (bench/python_bench.py).
std::atomic<std::size_t> gil_threshold{8192};

// Releases the GIL for the scope when the work is large enough.
class ReleaseFor {
public:
    explicit ReleaseFor(std::size_t work) {
        if (work >= gil_threshold.load(std::memory_order_relaxed)) saved_ = PyEval_SaveThread();
    }
    ReleaseFor(const ReleaseFor&) = delete;
    ReleaseFor& operator=(const ReleaseFor&) = delete;
    ~ReleaseFor() {
        if (saved_ != nullptr) PyEval_RestoreThread(saved_);
    }

private:
    PyThreadState* saved_ = nullptr;
};

// ------------------------------------------------------------ settings

enum class PyDialect { Gif, Tiff, TiffPredictor };

// Names are matched exactly, so 'GIF' is refused with a ValueError.
PyDialect parse_dialect(const std::string& name) {
    if (name == "gif") return PyDialect::Gif;
    if (name == "tiff") return PyDialect::Tiff;
    if (name == "tiff-predictor") return PyDialect::TiffPredictor;
    raise_value("dialect must be 'gif', 'tiff' or 'tiff-predictor', not '" + name + "'");
}

vornlzw::Policy parse_policy(const std::string& name) {
    if (name == "strict") return vornlzw::Policy::Strict;
    if (name == "tolerant") return vornlzw::Policy::Tolerant;
    raise_value("policy must be 'strict' or 'tolerant', not '" + name + "'");
}

// The C++ settings for the Python arguments, checked for the direction.
// GIF gives palette indices one per byte unless `packed` asks for the
// packed layout of 1-, 2- and 4-bit samples (with row padding).
vornlzw::Settings make_settings(PyDialect dialect, int bits, int samples, long row_width, bool packed,
                                vornlzw::Direction direction) {
    // The range is checked before the cast to 16 bits. Without this 65536 would turn into 0, which
    // stands for no row width at all.
    if (row_width < 0 || row_width > 65535) raise_value("row_width must be 0 to 65535");
    const auto width = static_cast<std::uint16_t>(row_width);
    vornlzw::Settings s;
    switch (dialect) {
        case PyDialect::Gif:
            if (samples != 1) raise_value("GIF LZW data has one sample per pixel (samples_per_pixel=1)");
            // A row width without packed samples would have no effect, so it is refused rather
            // than ignored.
            if (!packed && row_width != 0)
                raise_value("row_width pads packed GIF rows; it needs packed=True");
            s = packed ? vornlzw::Settings::gif(bits, width) : vornlzw::Settings::gif_indices(bits);
            break;
        case PyDialect::Tiff:
            // In this dialect bits, samples and row_width do not enter the settings. Values other
            // than the defaults pass without an error, apart from the range check on row_width
            // above.
            if (packed) raise_value("packed is a setting of the 'gif' dialect");
            s = vornlzw::Settings::tiff();
            break;
        case PyDialect::TiffPredictor:
            if (packed) raise_value("packed is a setting of the 'gif' dialect");
            s = vornlzw::Settings::tiff_predictor(bits, samples, width);
            // The encoder does the differencing itself (below), so the
            // layout is checked as the decoder takes it in both directions.
            direction = vornlzw::Direction::Decode;
            break;
    }
    // An empty view means that the settings are usable. Otherwise the library's own text becomes
    // the ValueError, so the limits on bits, samples and row width need not be repeated here.
    const std::string_view problem = vornlzw::settings_problem(s, direction);
    if (!problem.empty()) {
        std::string message(problem);
        if (dialect == PyDialect::TiffPredictor)
            message += " (for wider samples or floats decode as 'tiff' and use vornlzw.unpredict)";
        raise_value(message);
    }
    return s;
}

// ------------------------------------------------------------ decoding

enum class Outcome { NeedInput, End, Truncated, BadData, Full, NoMemory };

// What a run of the library's window loop (Decoder::run) came to; the
// loop touches no Python object but the sink's, which takes the GIL to grow.
Outcome run_decoder_status(vornlzw::Status status, const Sink& sink) {
    switch (status) {
        case vornlzw::Status::NeedInput: return Outcome::NeedInput;
        case vornlzw::Status::End: return Outcome::End;
        case vornlzw::Status::Truncated: return Outcome::Truncated;
        case vornlzw::Status::BadData: return Outcome::BadData;
        case vornlzw::Status::OutputFull: return sink.out_of_memory() ? Outcome::NoMemory : Outcome::Full;
        default: return Outcome::NoMemory;
    }
}

// The byte of the input that holds the last bit of the code read last.
std::uint64_t bad_offset(const vornlzw::Decoder& d) {
    const std::uint64_t bits = d.bits_read();
    // bits_read counts from 1, so the last bit read has the index bits - 1. After 27 bits that is
    // bit 26, and 26 / 8 gives byte 3; after 16 bits it is 15 / 8, byte 1. Zero is handled apart
    // because the unsigned subtraction would wrap.
    return bits == 0 ? 0 : (bits - 1) / 8;
}

// Why the stream was refused (the decoder's report says), and where.
std::string bad_message(const vornlzw::Decoder& d, vornlzw::Policy policy) {
    std::string m = std::string(vornlzw::describe(d.report().stop)) + " (the code ending in byte " +
                    std::to_string(bad_offset(d)) + ", bit " + std::to_string(d.bits_read()) + ", of the input)";
    if (policy == vornlzw::Policy::Strict) m += "; policy='tolerant' accepts some streams that giflib and libtiff read";
    return m;
}

// What a stream of the policy does when it stops without an end code.
void on_truncated(vornlzw::Policy policy, const vornlzw::Decoder& d, const py::bytes& partial) {
    // This returns under the tolerant policy and throws under the strict one, so callers must have
    // their data ready beforehand. If the warning filters turn the warning into an error, the
    // tolerant path throws as well and the data is not returned.
    const std::string m = "LZW data ends without an end code after " + std::to_string(d.input_used()) +
                          " bytes of input";
    if (policy == vornlzw::Policy::Tolerant) {
        warn_truncated(m + "; every byte decoded is returned");
        return;
    }
    raise_lzw("TruncatedError", m + "; policy='tolerant' returns the data with a TruncatedWarning",
              d.input_used(), partial);
}

vornlzw::Decoder make_decoder(const vornlzw::Settings& s, vornlzw::Policy policy) {
    auto d = vornlzw::Decoder::create(s, policy);
    // A failed creation becomes a C++ exception that pybind11 translates: std::bad_alloc to
    // MemoryError and the rest to ValueError. The reason is fetched again from settings_problem,
    // because the error code has no text.
    if (!d) {
        if (d.error() == vornlzw::Error::NoMemory) throw std::bad_alloc();
        raise_value(std::string(vornlzw::settings_problem(s, vornlzw::Direction::Decode)));
    }
    return std::move(*d);
}

// This mirrors make_decoder with the checks for the encoding direction. Callers with predictor
// settings pass the plain TIFF settings instead, since the differencing happens outside the
// encoder.
vornlzw::Encoder make_encoder(const vornlzw::Settings& s) {
    auto e = vornlzw::Encoder::create(s);
    if (!e) {
        if (e.error() == vornlzw::Error::NoMemory) throw std::bad_alloc();
        raise_value(std::string(vornlzw::settings_problem(s, vornlzw::Direction::Encode)));
    }
    return std::move(*e);
}

// ------------------------------------------------------------ TIFF LZW (imagecodecs style)


// The shapes of `out`: nothing or the type bytes (new bytes of any size),
// the type bytearray (a new bytearray), an int (bytes of at most that
// size), a writable buffer.
struct OutForm {
    enum Kind { None, NewBytearray, Size, Buffer } kind = None;
    // The asked size for an int, or the length in bytes for a buffer. It stays 0 when no out was
    // given, where it is not a limit, so kind has to be tested first.
    std::size_t size = 0;
    // Holding the OutBuffer keeps the caller's memory exported until the form is destroyed, so the
    // form must outlive each use of the sink made from it.
    std::unique_ptr<OutBuffer> buffer;
};

OutForm parse_out(const py::object& out) {
    OutForm form;
    if (out.is_none() || out.ptr() == reinterpret_cast<PyObject*>(&PyBytes_Type)) return form;
    if (out.ptr() == reinterpret_cast<PyObject*>(&PyByteArray_Type)) {
        form.kind = OutForm::NewBytearray;
        return form;
    }
    if (PyType_Check(out.ptr()))
        raise_type(std::string("out may be the type bytes or bytearray, not the type '") +
                   reinterpret_cast<PyTypeObject*>(out.ptr())->tp_name + "'");
    if (PyBool_Check(out.ptr())) raise_type("out must be None, bytes, bytearray, an int or a writable buffer, not bool");
    if (PyLong_Check(out.ptr())) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(out.ptr(), &overflow);
        if (overflow > 0 || n > PY_SSIZE_T_MAX) throw py::value_error("out, as a size, is too large");
        if (overflow < 0 || n < 0) raise_value("out, as a size, must not be negative");
        form.kind = OutForm::Size;
        form.size = static_cast<std::size_t>(n);
        return form;
    }
    form.kind = OutForm::Buffer;
    form.buffer = std::make_unique<OutBuffer>(out);
    form.size = form.buffer->bytes().size();
    return form;
}

// An `out` buffer that shares memory with the input would be overwritten
// while it is read.
void check_apart(const InBuffer& in, const OutForm& form) {
    if (form.kind != OutForm::Buffer) return;
    // For a non-contiguous input this is the private copy, so such an input may share its original
    // memory with out.
    const auto a = in.bytes();
    const auto b = form.buffer->bytes();
    // An empty range holds no byte that could be overwritten, and its pointer may be null.
    if (a.empty() || b.empty()) return;
    // std::less orders pointers into unrelated blocks consistently, which the plain < operator
    // does not promise. Two ranges overlap when each begins before the other ends: offsets 0 to
    // 100 and 100 to 200 only touch and are accepted, while 0 to 100 and 99 to 200 are refused.
    const std::less<const std::uint8_t*> before;
    if (before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size()))
        raise_value("out shares memory with the input data");
}

// The result for an `out` buffer: the object itself when filled, else a
// memoryview of the part written.
py::object buffer_result(const py::object& out, std::size_t n, std::size_t capacity) {
    if (n == capacity) return out;
    // The cast to "B" makes the slice count bytes instead of items or rows. If 6 bytes went into
    // an array of 32-bit floats, the result is a view of 6 bytes, not of 6 floats.
    return py::memoryview(out).attr("cast")("B")[py::slice(0, static_cast<py::ssize_t>(n), 1)];
}

// Where a call writes: a bytes object of the asked size filled in place
// (out=int), the caller's buffer, or a new object that grows.
struct Output {
    py::object result;  // out=int: the bytes object written into
    // Held by pointer because a Sink can be neither copied nor moved, whereas an Output is
    // returned by value.
    std::unique_ptr<Sink> sink;
};

Output open_output(const OutForm& form) {
    Output o;
    switch (form.kind) {
        case OutForm::Size:
            o.result = py::reinterpret_steal<py::object>(
                PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(form.size)));
            if (!o.result) throw py::error_already_set();
            o.sink = std::make_unique<Sink>(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(o.result.ptr())),
                                            form.size);
            break;
        case OutForm::Buffer: o.sink = std::make_unique<Sink>(form.buffer->bytes().data(), form.size); break;
        case OutForm::NewBytearray: o.sink = std::make_unique<Sink>(Sink::Grows::Bytearray); break;
        case OutForm::None: o.sink = std::make_unique<Sink>(); break;
    }
    return o;
}

// The call's result: the bytes object cut to what was written, the
// caller's buffer (or the written part of it), or the new object.
py::object close_output(Output& o, const OutForm& form, const py::object& out) {
    switch (form.kind) {
        case OutForm::Size:
            if (o.sink->size() != form.size) {
                PyObject* p = o.result.release().ptr();
                if (_PyBytes_Resize(&p, static_cast<py::ssize_t>(o.sink->size())) != 0) throw py::error_already_set();
                o.result = py::reinterpret_steal<py::object>(p);
            }
            return o.result;
        case OutForm::Buffer: return buffer_result(out, o.sink->size(), form.size);
        case OutForm::NewBytearray:
        case OutForm::None: break;
    }
    return o.sink->take();
}

// The bytes of work a call does, to decide whether it lets the GIL go.
std::size_t work_of(const InBuffer& in, const OutForm& form) {
    return std::max(in.bytes().size(), form.size);
}

// Decodes a whole stream.  `stop_when_full`: an `out` of fixed size ends
// decoding when full (TIFF strips, whose size is known) instead of being an
// error.  `truncated_ok`: a stream without an end code is accepted silently.
py::object decode_whole(vornlzw::Settings settings, vornlzw::Policy policy, const py::handle& data,
                        const py::object& out, bool stop_when_full, bool truncated_ok, bool with_report,
                        bool detect_old_style = false);

// Declared ahead because decode_whole uses it, while the Report type it fills comes further down.
py::object make_report(const vornlzw::DecodeReport& r);

py::object decode_whole(vornlzw::Settings settings, vornlzw::Policy policy, const py::handle& data,
                        const py::object& out, bool stop_when_full, bool truncated_ok, bool with_report,
                        bool detect_old_style) {
    InBuffer in(data);
    const bool old_style = detect_old_style && vornlzw_containers::IsOldStyleLzw(in.bytes());
    if (old_style) settings = vornlzw::Settings::gif(8);
    OutForm form = parse_out(out);
    check_apart(in, form);
    vornlzw::Decoder d = make_decoder(settings, policy);
    // Past a full code table an old-style strip is read as libtiff and the
    // containers' TIFF reader read it: so many frozen codes and no more.
    if (old_style) d.limit_frozen_run(vornlzw_containers::kMostFrozenOldStyleCodes);

    Output output = open_output(form);
    Sink* sink = output.sink.get();

    Outcome outcome;
    bool more = false;  // a fixed output filled while the stream had more to give
    {
        ReleaseFor unlocked(work_of(in, form));
        const vornlzw::RunResult run = d.run(in.bytes(), *sink);
        outcome = run_decoder_status(run.status, *sink);
        if (outcome == Outcome::Full && !stop_when_full) {
            // Full exactly at the stream's end, or more to come?  One more
            // byte of room tells.
            std::uint8_t probe[1];
            vornlzw::BufferSink room(probe);
            outcome = run_decoder_status(d.run(in.bytes().subspan(run.input_used), room).status, *sink);
            more = room.size() != 0;
        }
    }
    if (more) raise_value("out is too small: the decoded data exceeds its " + std::to_string(form.size) + " bytes");
    if (outcome == Outcome::NoMemory) throw std::bad_alloc();

    auto partial = [&]() -> py::bytes { return sink->copy(); };

    if (outcome == Outcome::BadData && old_style && d.report().stop == vornlzw::Stop::TableFull)
        raise_lzw("LzwError",
                  "more than " + std::to_string(vornlzw_containers::kMostFrozenOldStyleCodes) +
                      " old-style LZW codes follow a full code table without a clear code (the code ending in byte " +
                      std::to_string(bad_offset(d)) + " of the input)",
                  bad_offset(d), partial());
    if (outcome == Outcome::BadData) raise_lzw("LzwError", bad_message(d, policy), bad_offset(d), partial());
    if (outcome == Outcome::Truncated && !truncated_ok) on_truncated(policy, d, partial());
    py::object value = close_output(output, form, out);
    if (with_report) return py::make_tuple(value, make_report(d.report()));
    return value;
}

// ------------------------------------------------------------ encoding

// Encodes `input` into the sink with the library's window loop
// (Encoder::run), `final` finishing the stream too.  `refused` is set at a
// byte outside the GIF alphabet: the bytes before it are encoded, and the
// stream is not finished.
Outcome pump_encoder(vornlzw::Encoder& e, std::span<const std::uint8_t> input, Sink& sink, bool final,
                     bool& refused) {
    // An empty piece that does not end the stream leaves the encoder alone
    // (run would begin the stream, and the clear code could come out now).
    if (input.empty() && !final) return Outcome::NeedInput;
    switch (e.run(input, sink, final).status) {
        case vornlzw::Status::NeedInput: return Outcome::NeedInput;
        case vornlzw::Status::Ok: return Outcome::End;
        case vornlzw::Status::BadData: refused = true; return Outcome::BadData;
        case vornlzw::Status::OutputFull: return sink.out_of_memory() ? Outcome::NoMemory : Outcome::Full;
        default: return Outcome::NoMemory;
    }
}

[[noreturn]] void raise_out_of_alphabet(const vornlzw::Encoder& e, int bits) {
    // The number of bytes used so far serves as the index of the refused one. With 4 bits the
    // limit is 1 << 4 = 16, so a byte of 16 or more is named in the error.
    raise_value("byte " + std::to_string(e.input_used()) + " of the input is not a " + std::to_string(bits) +
                "-bit sample (it is not below " + std::to_string(1 << bits) + ")");
}

// The samples differenced for Predictor 2 (a copy; the input stays as it is).
std::vector<std::uint8_t> differenced(std::span<const std::uint8_t> bytes, vornlzw::HorizontalDifferencer& diff) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    // The differencer works in place and remembers its position within the row. Chunks must
    // therefore pass through it once each and in stream order.
    diff.apply(copy);
    return copy;
}

py::object encode_whole(const vornlzw::Settings& settings, const py::handle& data, const py::object& out) {
    InBuffer in(data);
    OutForm form = parse_out(out);
    check_apart(in, form);
    const bool predict = settings.dialect == vornlzw::Dialect::TiffPredictor;
    vornlzw::Settings coded = settings;
    if (predict) coded = vornlzw::Settings::tiff();
    vornlzw::Encoder e = make_encoder(coded);

    Output output = open_output(form);
    Sink* sink = output.sink.get();
    Outcome outcome;
    bool refused = false;
    {
        ReleaseFor unlocked(work_of(in, form));
        if (predict) {
            vornlzw::HorizontalDifferencer diff(settings);
            const std::vector<std::uint8_t> copy = differenced(in.bytes(), diff);
            outcome = pump_encoder(e, copy, *sink, true, refused);
        } else {
            outcome = pump_encoder(e, in.bytes(), *sink, true, refused);
        }
    }
    if (refused) raise_out_of_alphabet(e, settings.bits_per_sample);
    if (outcome == Outcome::Full)
        raise_value("out is too small: the encoded data exceeds its " + std::to_string(form.size) + " bytes");
    if (outcome != Outcome::End) throw std::bad_alloc();
    return close_output(output, form, out);
}

// ------------------------------------------------------------ DecodeReport

struct Report {
    bool ended = false;
    bool truncated = false;
    bool bad_data = false;
    bool missing_clear = false;
    std::uint64_t frozen_codes = 0;
    std::uint64_t trailing_bytes = 0;
    vornlzw::Stop stop = vornlzw::Stop::None;
    std::uint64_t stop_bit = 0;
};

py::object make_report(const vornlzw::DecodeReport& r) {
    return py::cast(Report{r.ended, r.truncated, r.bad_data, r.missing_clear, r.frozen_codes, r.trailing_bytes,
                           r.stop, r.stop_bit});
}

// DecodeReport.stop: why the stream stopped, in Python's spelling.
const char* stop_name(vornlzw::Stop stop) {
    switch (stop) {
        case vornlzw::Stop::None: break;
        case vornlzw::Stop::EndCode: return "end_code";
        case vornlzw::Stop::CutShort: return "cut_short";
        case vornlzw::Stop::BadCode: return "bad_code";
        case vornlzw::Stop::TableFull: return "table_full";
        case vornlzw::Stop::NoLeadingClear: return "no_leading_clear";
    }
    return nullptr;
}

// ------------------------------------------------------------ streaming

// Refuses a second thread while one is inside the object with the GIL
// released (the codec block is not shareable).
class Busy {
public:
    explicit Busy(std::atomic<bool>& flag) : flag_(flag) {
        // exchange sets the flag and tells whether it was set before, in one step. If it was, the
        // constructor throws, and because the destructor of an unfinished object does not run, the
        // flag of the thread inside stays set.
        if (flag_.exchange(true)) throw std::runtime_error("this object is in use by another thread");
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    // Running in the destructor, this frees the object on each way out, exceptions included.
    ~Busy() { flag_.store(false); }

private:
    std::atomic<bool>& flag_;
};

class PyDecoder {
public:
    PyDecoder(const vornlzw::Settings& settings, vornlzw::Policy policy)
        : policy_(policy), settings_(settings), decoder_(make_decoder(settings_, policy_)) {}

    py::object decode(const py::handle& chunk) {
        InBuffer in(chunk);
        Busy busy(busy_);
        if (finished_) raise_value("the stream is finished: call restart() to decode another");
        Sink sink;
        Outcome o;
        {
            ReleaseFor unlocked(in.bytes().size());
            o = run_decoder_status(decoder_.run(in.bytes(), sink, false).status, sink);
        }
        if (o == Outcome::NoMemory) throw std::bad_alloc();
        if (o == Outcome::BadData) {
            finished_ = true;
            raise_lzw("LzwError", bad_message(decoder_, policy_), bad_offset(decoder_), sink.copy());
        }
        return sink.take();
    }

    // Output held back for a stream without an end code so far.
    // It comes from the decoder's own buffers (a string at most): the GIL
    // is kept.
    py::object flush() {
        Busy busy(busy_);
        Sink sink;
        if (decoder_.flush(sink) != vornlzw::Status::Ok) throw std::bad_alloc();  // only a sink that cannot grow stops it
        return sink.take();
    }

    // No input left to decode: the output held back, with the GIL kept.
    py::object finish() {
        Busy busy(busy_);
        if (finished_) return py::bytes();
        Sink sink;
        const Outcome o = run_decoder_status(decoder_.run({}, sink).status, sink);
        finished_ = true;
        if (o == Outcome::NoMemory) throw std::bad_alloc();
        if (o == Outcome::BadData)
            raise_lzw("LzwError", bad_message(decoder_, policy_), bad_offset(decoder_), sink.copy());
        py::object data = sink.take();
        if (o == Outcome::Truncated) on_truncated(policy_, decoder_, data);
        return data;
    }

    void restart() {
        Busy busy(busy_);
        if (decoder_.restart() != vornlzw::Status::Ok) throw std::bad_alloc();
        finished_ = false;
    }

    py::object report() const { return make_report(decoder_.report()); }
    bool ended() const { return decoder_.report().ended; }
    std::uint64_t input_used() const { return decoder_.input_used(); }

private:
    vornlzw::Policy policy_;
    vornlzw::Settings settings_;
    vornlzw::Decoder decoder_;
    std::atomic<bool> busy_{false};
    // Set by finish() or by bad data, but not by the end code. Chunks after the end code therefore
    // still reach the decoder, which counts them as trailing bytes.
    bool finished_ = false;
};

class PyEncoder {
public:
    explicit PyEncoder(const vornlzw::Settings& settings)
        : settings_(settings),
          encoder_(make_encoder(settings_.dialect == vornlzw::Dialect::TiffPredictor ? vornlzw::Settings::tiff()
                                                                                      : settings_)) {
        if (settings_.dialect == vornlzw::Dialect::TiffPredictor) diff_.emplace(settings_);
    }

    py::object encode(const py::handle& chunk) {
        InBuffer in(chunk);
        Busy busy(busy_);
        if (encoder_.finished()) raise_value("the stream is finished: call restart() to encode another");
        if (refused_) raise_value("a byte was refused: finish() ends the stream before it, restart() begins anew");
        Sink sink;
        Outcome o;
        bool refused = false;
        {
            ReleaseFor unlocked(in.bytes().size());
            if (diff_) {
                const std::vector<std::uint8_t> copy = differenced(in.bytes(), *diff_);
                o = pump_encoder(encoder_, copy, sink, false, refused);
            } else {
                o = pump_encoder(encoder_, in.bytes(), sink, false, refused);
            }
        }
        if (refused) {
            refused_ = true;
            pending_ = sink.take();  // the stream ends before the refused byte; finish() gives the rest
            raise_out_of_alphabet(encoder_, settings_.bits_per_sample);
        }
        if (o != Outcome::NeedInput) throw std::bad_alloc();
        py::object result = sink.take();
        if (!pending_.is_none()) result = pending_ + result;
        pending_ = py::none();
        return result;
    }

    // The end of the stream: the codes of the string in hand and the end
    // code, with the GIL kept.
    py::object finish() {
        Busy busy(busy_);
        if (encoder_.finished()) return py::bytes();
        Sink sink;
        bool refused = false;
        if (pump_encoder(encoder_, {}, sink, true, refused) != Outcome::End) throw std::bad_alloc();
        py::object result = sink.take();
        if (!pending_.is_none()) result = pending_ + result;
        pending_ = py::none();
        return result;
    }

    void restart() {
        Busy busy(busy_);
        if (encoder_.restart() != vornlzw::Status::Ok) throw std::bad_alloc();
        // A new differencer starts at the beginning of a row. Keeping the old one would carry the
        // position and previous pixel of the last stream into the new one.
        if (diff_) diff_.emplace(settings_);
        pending_ = py::none();
        refused_ = false;
    }

    std::uint64_t input_used() const { return encoder_.input_used(); }

private:
    vornlzw::Settings settings_;
    vornlzw::Encoder encoder_;
    std::optional<vornlzw::HorizontalDifferencer> diff_;
    std::atomic<bool> busy_{false};
    bool refused_ = false;             // encode() met a byte outside the alphabet
    py::object pending_ = py::none();  // the code bytes written before it, for finish()
};

// ------------------------------------------------------------ predictors

// Undoes (or applies) Predictor 2 or 3 in every row of a C-contiguous
// buffer of `rows` rows of `width` pixels of `samples` samples of
// `itemsize` bytes, src copied to dst first (they may be the same buffer).
void run_predictor(const py::handle& src, const py::handle& dst, int predictor, int itemsize, bool big_endian,
                   std::size_t rows, std::size_t width, std::size_t samples, bool undo) {
    vornlzw::PredictorLayout layout;
    if (predictor == 2) layout.predictor = vornlzw::Predictor::Horizontal;
    else if (predictor == 3) layout.predictor = vornlzw::Predictor::FloatingPoint;
    else raise_value("predictor must be 2 (horizontal differencing) or 3 (floating point)");
    if (itemsize < 1 || itemsize > 8) raise_value("unsupported sample size");
    layout.bits_per_sample = itemsize * 8;
    if (samples < 1 || samples > 65535) raise_value("samples per pixel (the items after the axis) must be 1 to 65535");
    layout.samples_per_pixel = static_cast<int>(samples);
    layout.byte_order = big_endian ? vornlzw::ByteOrder::Big : vornlzw::ByteOrder::Little;
    const std::string_view problem = vornlzw::predictor_problem(layout);
    if (!problem.empty()) raise_value(std::string(problem));
    InBuffer in(src);
    OutBuffer out(dst);
    const std::size_t row_bytes = vornlzw::predictor_row_bytes(layout, width);
    if (width != 0 && row_bytes == 0) raise_value("row too large");
    if (rows != 0 && row_bytes > SIZE_MAX / rows) raise_value("array too large");
    const std::size_t total = rows * row_bytes;
    if (in.bytes().size() != total || out.bytes().size() != total)
        raise_value("the buffers do not hold rows * width * samples items");
    ReleaseFor unlocked(total);
    std::uint8_t* const o = out.bytes().data();
    if (total != 0 && o != in.bytes().data()) std::memmove(o, in.bytes().data(), total);
    std::vector<std::uint8_t> scratch(layout.predictor == vornlzw::Predictor::FloatingPoint ? row_bytes : 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::span<std::uint8_t> row(o + r * row_bytes, row_bytes);
        // The layout was checked and each row holds whole pixels.
        if (undo) (void)vornlzw::undo_predictor(row, scratch, layout);
        else (void)vornlzw::apply_predictor(row, scratch, layout);
    }
}

// ------------------------------------------------------------ GIF files

py::bytes colour_bytes(const std::vector<vornlzw_containers::GifColour>& table) {
    std::string rgb;
    rgb.reserve(3 * table.size());
    for (const auto& c : table) {
        rgb += static_cast<char>(c.r);
        rgb += static_cast<char>(c.g);
        rgb += static_cast<char>(c.b);
    }
    return py::bytes(rgb);
}

// A vector's bytes as a new bytearray (NumPy makes a writable array of it);
// the vector's memory is given back at once, so a file's frames are not
// held twice.
py::object bytearray_of(std::vector<std::uint8_t>& bytes) {
    PyObject* a = PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<Py_ssize_t>(bytes.size()));
    if (a == nullptr) throw py::error_already_set();
    std::vector<std::uint8_t>().swap(bytes);
    return py::reinterpret_steal<py::object>(a);
}

// A whole GIF file read by the containers' GIF reader, as plain Python
// values; vornlzw.read_gif (Python) makes its objects and arrays of them.
py::dict read_gif_file(const py::object& data, bool strict, bool composite) {
    InBuffer in(data);
    vornlzw_containers::GifReadOptions options;
    options.strict = strict;
    options.composite = composite;
    vornlzw_containers::GifFile gif;
    {
        ReleaseFor unlocked(in.bytes().size());
        gif = vornlzw_containers::ReadGifFile(in.bytes(), options);
    }
    py::dict out;
    out["version"] = gif.screen.version;
    out["width"] = gif.screen.width;
    out["height"] = gif.screen.height;
    out["background"] = gif.screen.backgroundIndex;
    out["palette"] = colour_bytes(gif.screen.globalTable);
    out["loop"] = gif.loopCount ? py::object(py::int_(*gif.loopCount)) : py::object(py::none());
    out["error"] = gif.error ? py::object(py::make_tuple(gif.error->message, gif.error->offset)) : py::object(py::none());
    py::list frames;
    for (auto& f : gif.frames) {
        py::dict frame;
        frame["offset"] = f.descriptorOffset;
        frame["left"] = f.left;
        frame["top"] = f.top;
        frame["width"] = f.width;
        frame["height"] = f.height;
        frame["interlaced"] = f.interlaced;
        frame["local_palette"] = f.localTable;
        frame["transparent"] = f.transparentIndex;
        frame["disposal"] = f.disposal;
        frame["delay"] = f.delay;
        frame["min_code_size"] = f.minCodeSize;
        frame["palette"] = colour_bytes(f.palette);
        frame["indices"] = bytearray_of(f.pixels);
        frame["rows_decoded"] = f.rowsDecoded;
        frame["fill"] = f.fillIndex;
        frame["truncated"] = f.truncated;
        frame["composite"] = composite ? bytearray_of(f.composite) : py::object(py::none());
        frames.append(frame);
    }
    out["frames"] = frames;
    py::list warnings;
    for (const auto& w : gif.warnings) warnings.append(py::make_tuple(w.offset, w.message));
    out["warnings"] = warnings;
    return out;
}

// ------------------------------------------------------------ arguments

// The compiled functions take their arguments as plain objects (the
// package's Python functions give them their names and defaults) and
// convert them here, so that a wrong type says what was expected.
std::string type_name(const py::handle& v) { return Py_TYPE(v.ptr())->tp_name; }

long long int_arg(const py::handle& v, const char* name) {
    if (PyBool_Check(v.ptr()) || PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr()))
        raise_type(std::string(name) + " must be an int, not '" + type_name(v) + "'");
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) raise_value(std::string(name) + " is out of range");
    return n;
}

// An int argument that also fits an int (the settings' bits and samples).
int small_int_arg(const py::handle& v, const char* name) {
    const long long n = int_arg(v, name);
    if (n < -1000000 || n > 1000000) raise_value(std::string(name) + " is out of range");
    return static_cast<int>(n);
}

long row_width_arg(const py::handle& v) {
    const long long n = int_arg(v, "row_width");
    if (n < 0 || n > 65535) raise_value("row_width must be 0 to 65535");
    return static_cast<long>(n);
}

bool flag_arg(const py::handle& v, const char* name) {
    // True and False, 0 and 1, and NumPy's booleans.
    if (PyBool_Check(v.ptr()) || std::strcmp(Py_TYPE(v.ptr())->tp_name, "numpy.bool_") == 0)
        return PyObject_IsTrue(v.ptr()) == 1;
    if (PyLong_Check(v.ptr())) {
        const long long n = int_arg(v, name);
        if (n == 0 || n == 1) return n == 1;
    }
    raise_type(std::string(name) + " must be True or False, not '" + type_name(v) + "'");
}

std::string str_arg(const py::handle& v, const char* name, const char* choices) {
    if (!PyUnicode_Check(v.ptr()))
        raise_type(std::string(name) + " must be a str, " + choices + ", not '" + type_name(v) + "'");
    return v.cast<std::string>();
}

PyDialect dialect_arg(const py::handle& v) {
    return parse_dialect(str_arg(v, "dialect", "'gif', 'tiff' or 'tiff-predictor'"));
}

vornlzw::Policy policy_arg(const py::handle& v) {
    return parse_policy(str_arg(v, "policy", "'strict' or 'tolerant'"));
}

// The settings of the arguments every coding function takes, checked for
// the direction.
vornlzw::Settings settings_arg(const py::handle& dialect, const py::handle& bits, const py::handle& samples,
                               const py::handle& row_width, const py::handle& packed, vornlzw::Direction direction) {
    const PyDialect d = dialect_arg(dialect);
    const int b = small_int_arg(bits, "bits");
    const int spp = small_int_arg(samples, "samples_per_pixel");
    const long width = row_width_arg(row_width);
    return make_settings(d, b, spp, width, flag_arg(packed, "packed"), direction);
}

}  // namespace

PYBIND11_MODULE(_vornlzw, m) {
    m.doc() = "The compiled core of vornlzw; use the vornlzw package, whose functions call these.";

    m.def(
        "lzw_decode",
        [](const py::object& data, const py::object& buffersize, const py::object& out) -> py::object {
            // buffersize is a size hint in imagecodecs; the output grows as needed here.
            if (int_arg(buffersize, "buffersize") < 0) raise_value("buffersize must not be negative");
            return decode_whole(vornlzw::Settings::tiff(), vornlzw::Policy::Tolerant, data, out, true, true, false,
                                true);
        },
        "data"_a, "buffersize"_a, "out"_a, "vornlzw.lzw_decode(data, /, *, buffersize=0, out=None)");

    m.def(
        "lzw_encode",
        [](const py::object& data, const py::object& out) {
            return encode_whole(vornlzw::Settings::tiff(), data, out);
        },
        "data"_a, "out"_a, "vornlzw.lzw_encode(data, /, level=None, *, out=None)");

    m.def(
        "lzw_check",
        [](const py::object& data) {
            InBuffer in(data);
            const auto b = in.bytes();
            if (b.size() >= 2 && b[0] == 0x80 && (b[1] & 0x80) == 0) return true;
            return vornlzw_containers::IsOldStyleLzw(b);
        },
        "data"_a, "vornlzw.lzw_check(data, /)");

    m.def(
        "decode",
        [](const py::object& data, const py::object& dialect, const py::object& bits,
           const py::object& samples_per_pixel, const py::object& row_width, const py::object& policy,
           const py::object& packed, const py::object& out, const py::object& report) {
            const vornlzw::Settings s =
                settings_arg(dialect, bits, samples_per_pixel, row_width, packed, vornlzw::Direction::Decode);
            const vornlzw::Policy p = policy_arg(policy);
            const bool with_report = flag_arg(report, "report");
            const bool sized = PyLong_Check(out.ptr()) && !PyBool_Check(out.ptr());
            return decode_whole(s, p, data, out, sized, false, with_report);
        },
        "data"_a, "dialect"_a, "bits"_a, "samples_per_pixel"_a, "row_width"_a, "policy"_a, "packed"_a, "out"_a,
        "report"_a, "vornlzw.decode(data, dialect, *, bits, samples_per_pixel, row_width, policy, packed, out, report)");

    m.def(
        "encode",
        [](const py::object& data, const py::object& dialect, const py::object& bits,
           const py::object& samples_per_pixel, const py::object& row_width, const py::object& packed,
           const py::object& out) {
            return encode_whole(
                settings_arg(dialect, bits, samples_per_pixel, row_width, packed, vornlzw::Direction::Encode), data,
                out);
        },
        "data"_a, "dialect"_a, "bits"_a, "samples_per_pixel"_a, "row_width"_a, "packed"_a, "out"_a,
        "vornlzw.encode(data, dialect, *, bits, samples_per_pixel, row_width, packed, out)");

    py::class_<Report>(m, "DecodeReport", R"doc(What a decoder met in its stream.

ended           the end code was reached
truncated       the input ended without an end code
bad_data        the stream was refused
missing_clear   tolerant: the stream did not begin with a clear code
frozen_codes    tolerant: codes decoded while the code table was full
trailing_bytes  bytes after the end code, ignored
stop            why the stream stopped: 'end_code', 'cut_short' (no end
                code), 'bad_code', 'table_full' (no clear code after a
                full table), 'no_leading_clear'; None while it goes on
stop_bit        for the refusals: the bit of the input where the refused
                code begins)doc")
        .def_readonly("ended", &Report::ended)
        .def_readonly("truncated", &Report::truncated)
        .def_readonly("bad_data", &Report::bad_data)
        .def_readonly("missing_clear", &Report::missing_clear)
        .def_readonly("frozen_codes", &Report::frozen_codes)
        .def_readonly("trailing_bytes", &Report::trailing_bytes)
        .def_property_readonly("stop",
                               [](const Report& r) -> py::object {
                                   const char* name = stop_name(r.stop);
                                   return name ? py::object(py::str(name)) : py::object(py::none());
                               })
        .def_readonly("stop_bit", &Report::stop_bit)
        .def("__repr__", [](const Report& r) {
            auto yes = [](bool b) { return b ? "True" : "False"; };
            return std::string("DecodeReport(ended=") + yes(r.ended) + ", truncated=" + yes(r.truncated) +
                   ", bad_data=" + yes(r.bad_data) + ", missing_clear=" + yes(r.missing_clear) +
                   ", frozen_codes=" + std::to_string(r.frozen_codes) +
                   ", trailing_bytes=" + std::to_string(r.trailing_bytes) +
                   ", stop=" + (stop_name(r.stop) ? std::string("'") + stop_name(r.stop) + "'" : std::string("None")) +
                   ", stop_bit=" + std::to_string(r.stop_bit) + ")";
        });

    // The streaming classes; vornlzw.Decoder and vornlzw.Encoder derive from
    // them in Python.
    py::class_<PyDecoder>(m, "Decoder")
        .def(py::init([](const py::object& dialect, const py::object& bits, const py::object& samples_per_pixel,
                         const py::object& row_width, const py::object& policy, const py::object& packed) {
                 const vornlzw::Settings s =
                     settings_arg(dialect, bits, samples_per_pixel, row_width, packed, vornlzw::Direction::Decode);
                 return std::make_unique<PyDecoder>(s, policy_arg(policy));
             }),
             "dialect"_a, "bits"_a, "samples_per_pixel"_a, "row_width"_a, "policy"_a, "packed"_a)
        .def("decode", &PyDecoder::decode, "chunk"_a)
        .def("flush", &PyDecoder::flush)
        .def("finish", &PyDecoder::finish)
        .def("restart", &PyDecoder::restart)
        .def_property_readonly("report", &PyDecoder::report, "The DecodeReport of the stream so far.")
        .def_property_readonly("ended", &PyDecoder::ended, "True once the end code was reached.")
        .def_property_readonly("input_used", &PyDecoder::input_used, "Input bytes consumed so far.");

    py::class_<PyEncoder>(m, "Encoder")
        .def(py::init([](const py::object& dialect, const py::object& bits, const py::object& samples_per_pixel,
                         const py::object& row_width, const py::object& packed) {
                 return std::make_unique<PyEncoder>(
                     settings_arg(dialect, bits, samples_per_pixel, row_width, packed, vornlzw::Direction::Encode));
             }),
             "dialect"_a, "bits"_a, "samples_per_pixel"_a, "row_width"_a, "packed"_a)
        .def("encode", &PyEncoder::encode, "chunk"_a)
        .def("finish", &PyEncoder::finish)
        .def("restart", &PyEncoder::restart)
        .def_property_readonly("input_used", &PyEncoder::input_used, "Input bytes consumed so far.");

    m.def("_run_predictor", &run_predictor, "src"_a, "dst"_a, "predictor"_a, "itemsize"_a, "big_endian"_a,
          "rows"_a, "width"_a, "samples"_a, "undo"_a,
          "Rows of a C-contiguous buffer through Predictor 2 or 3 (see vornlzw.unpredict).");

    m.def(
        "read_gif",
        [](const py::object& data, const py::object& strict, const py::object& composite) {
            return read_gif_file(data, flag_arg(strict, "strict"), flag_arg(composite, "composite"));
        },
        "data"_a, "strict"_a, "composite"_a, "vornlzw.read_gif(data, *, strict=False, composite=False), as plain values");

    m.def(
        "_set_gil_threshold",
        [](std::size_t bytes) { return gil_threshold.exchange(bytes); },
        "bytes"_a,
        "Sets the bytes of work from which a call lets the GIL go; returns the old value (for measurements).");
}
