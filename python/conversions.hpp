#pragma once
// Argument conversions shared by every binding, where nanobind's own casters
// differ from what callers of this module get:
//   Int<T>     an integer with int() semantics (strings of digits, __int__,
//              __index__, bool), never a float, range-checked for T;
//   Seq<T>     any sequence except str and bytes (subclasses included);
//   NotNone    any object but None.
// And the conversions a binding body does itself (dictionary values, the text
// json.dumps returns): a wrong type throws std::bad_cast, while a Python error
// raised by the value's own conversion propagates unchanged.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace quorvel::python {

template <class T>
struct Int {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    T value{};
};

template <class T>
struct Seq {
    std::vector<T> items;
};

struct NotNone {
    nanobind::object value;
};

namespace detail {

// An exact int (or int subclass) into T; false when it does not fit.
template <class T>
bool long_to(PyObject* number, T& out) noexcept {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if constexpr (std::is_unsigned_v<T>) {
        if (overflow < 0 || (overflow == 0 && value < 0)) return false;
        if (overflow > 0) {
            if constexpr (sizeof(T) < sizeof(unsigned long long)) {
                return false;
            } else {
                const unsigned long long big = PyLong_AsUnsignedLongLong(number);
                if (PyErr_Occurred()) {
                    PyErr_Clear();
                    return false;
                }
                out = static_cast<T>(big);
                return true;
            }
        }
        if (static_cast<unsigned long long>(value) > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(value);
        return true;
    } else {
        if (overflow != 0) return false;
        if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
            value > static_cast<long long>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(value);
        return true;
    }
}

}  // namespace detail

// Overload resolution: without conversion only an exact int; with conversion
// whatever int() accepts except a float. Never leaves a Python error set.
template <class T>
bool int_from_python(PyObject* source, bool convert, T& out) noexcept {
    if (PyLong_CheckExact(source)) return detail::long_to(source, out);
    if (!convert || PyFloat_Check(source)) return false;
    if (PyLong_Check(source)) return detail::long_to(source, out);
    PyObject* number = PyNumber_Long(source);
    if (number == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool ok = detail::long_to(number, out);
    Py_DECREF(number);
    return ok;
}

// Inside a binding body: a float or a value outside T throws std::bad_cast; an
// error raised by int() itself (int("x")) propagates.
template <class T>
T int_in_body(nanobind::handle source) {
    T out{};
    if (PyLong_Check(source.ptr())) {
        if (!detail::long_to(source.ptr(), out)) throw std::bad_cast();
        return out;
    }
    if (PyFloat_Check(source.ptr())) throw std::bad_cast();
    PyObject* number = PyNumber_Long(source.ptr());
    if (number == nullptr) throw nanobind::python_error();
    const bool ok = detail::long_to(number, out);
    Py_DECREF(number);
    if (!ok) throw std::bad_cast();
    return out;
}

// Inside a binding body: a str (or subclass) as UTF-8, else std::bad_cast.
inline std::string str_in_body(nanobind::handle source) {
    if (!PyUnicode_Check(source.ptr())) throw std::bad_cast();
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
    if (data == nullptr) throw nanobind::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

inline bool is_text_like(PyObject* source) noexcept {
    return PyUnicode_Check(source) || PyBytes_Check(source);
}

// Inside a binding body: a sequence (not str or bytes) of str, else std::bad_cast.
inline std::vector<std::string> str_list_in_body(nanobind::handle source) {
    if (is_text_like(source.ptr()) || !PySequence_Check(source.ptr())) throw std::bad_cast();
    nanobind::object fast = nanobind::steal(PySequence_Fast(source.ptr(), ""));
    if (!fast.is_valid()) throw nanobind::python_error();
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast.ptr());
    PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) out.push_back(str_in_body(items[i]));
    return out;
}

// The Python object of an optional engine value: None when empty.
template <class T>
nanobind::object optional_object(const std::optional<T>& value) {
    if (!value) return nanobind::none();
    return nanobind::cast(*value);
}

// Views and documents compare equal by storage and row, so the identity hash
// that object gives would disagree with ==: such classes are unhashable, as a
// Python class defining only __eq__ is.
template <class Class>
void drop_identity_hash(Class& cls) {
    cls.attr("__hash__") = nanobind::none();
}

}  // namespace quorvel::python

namespace nanobind::detail {

template <class T>
struct type_caster<quorvel::python::Int<T>> {
    NB_TYPE_CASTER(quorvel::python::Int<T>, const_name("int"))

    bool from_python(handle source, uint32_t flags, cleanup_list*) noexcept {
        return quorvel::python::int_from_python(source.ptr(), (flags & cast_flags::convert) != 0,
                                                value.value);
    }

    static handle from_cpp(const quorvel::python::Int<T>& source, rv_policy, cleanup_list*) noexcept {
        if constexpr (std::is_unsigned_v<T>) {
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(source.value));
        } else {
            return PyLong_FromLongLong(static_cast<long long>(source.value));
        }
    }
};

template <class T>
struct type_caster<quorvel::python::Seq<T>> {
    using Caster = make_caster<T>;
    NB_TYPE_CASTER(quorvel::python::Seq<T>,
                   io_name("collections.abc.Sequence", "list") + const_name("[") + Caster::Name + const_name("]"))

    bool from_python(handle source, uint32_t flags, cleanup_list* cleanup) noexcept {
        value.items.clear();
        if (quorvel::python::is_text_like(source.ptr()) || !PySequence_Check(source.ptr())) return false;
        PyObject* fast = PySequence_Fast(source.ptr(), "");
        if (fast == nullptr) {
            PyErr_Clear();
            return false;
        }
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
        PyObject** items = PySequence_Fast_ITEMS(fast);
        value.items.reserve(static_cast<std::size_t>(size));
        const uint32_t element_flags = flags_for_local_caster<T>(flags);
        bool ok = true;
        for (Py_ssize_t i = 0; i < size; ++i) {
            Caster caster;
            if (!caster.from_python(items[i], element_flags, cleanup) || !caster.template can_cast<T>()) {
                ok = false;
                break;
            }
            value.items.push_back(caster.operator cast_t<T>());
        }
        Py_DECREF(fast);
        if (!ok) value.items.clear();
        return ok;
    }

    static handle from_cpp(const quorvel::python::Seq<T>& source, rv_policy policy, cleanup_list* cleanup) noexcept {
        return make_caster<std::vector<T>>::from_cpp(source.items, policy, cleanup);
    }
};

template <>
struct type_caster<quorvel::python::NotNone> {
    NB_TYPE_CASTER(quorvel::python::NotNone, const_name("object"))

    bool from_python(handle source, uint32_t, cleanup_list*) noexcept {
        if (source.is_none()) return false;
        value.value = borrow(source);
        return true;
    }

    static handle from_cpp(const quorvel::python::NotNone& source, rv_policy, cleanup_list*) noexcept {
        return source.value.inc_ref();
    }
};

}  // namespace nanobind::detail
