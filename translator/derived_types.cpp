#include "translator/derived_types.h"

#include "translator/lowering.h"
#include "translator/model.h"

namespace stc {

std::string derived_name(const Derived& d) { return d.name; }

bool is_aggregate(const Type& t) { return t.base == Base::kArray || t.base == Base::kStruct; }

bool is_enum(const Type& t) { return t.base == Base::kEnum; }

const Derived* subrange_of(const Type& t) {
  return t.derived && t.derived->kind == Derived::kSubrange ? t.derived : nullptr;
}

bool same_type(const Type& a, const Type& b) {
  if (a.base != b.base) return false;
  if (a.base == Base::kInstance) return a.pou == b.pou;
  if (a.base == Base::kString) return a.length == b.length;
  if (is_aggregate(a) || is_enum(a)) return a.derived == b.derived;
  return true;
}

std::string value_cpp(const Type& t) {
  if (is_aggregate(t)) return t.derived->cpp;
  return storage_type(t.base);
}

std::string cell_cpp(const Type& t) {
  if (is_aggregate(t)) return t.derived->cpp;
  if (t.base == Base::kInstance) return t.pou->cpp;
  return "Cell<" + storage_type(t.base) + ">";
}

const PouInfo* embedded_pou(const Type& t) {
  if (t.base == Base::kInstance) return t.pou;
  if (t.base == Base::kArray) return embedded_pou(t.derived->element);
  return nullptr;
}

namespace {}  // namespace

// An enumeration starts at its first value, a subrange at its lowest.
std::string derived_default(const Type& t) {
  if (t.derived && !t.derived->init.code.empty()) return t.derived->init.code;
  if (is_enum(t)) {
    return "int32_t(" +
           std::to_string(t.derived->values.empty() ? 0 : t.derived->values[0].second) + ")";
  }
  if (const Derived* range = subrange_of(t)) return int_literal(range->low, t.base);
  return default_storage(type_of(t.base));
}

namespace {

struct InitWriter {
  std::string retain;
  std::string out;
  int loops = 0;

  void line(const std::string& indent, const std::string& text) { out += indent + text + "\n"; }

  void value(const std::string& lvalue, const Type& t, const Init* init,
             const std::string& indent) {
    if (t.base == Base::kInstance) {
      line(indent, t.pou->name + "_init__(&" + lvalue + ", " + retain + ");");
    } else if (t.base == Base::kStruct) {
      line(indent, "init_value(" + lvalue + ", " + retain + ");");
      fields(lvalue, *t.derived, t.derived->init, indent);  // a named type's own initial value
      if (init) fields(lvalue, *t.derived, *init, indent);
    } else if (t.base == Base::kArray) {
      array(lvalue, *t.derived, init, indent);
    } else {
      std::string code = init && !init->code.empty() ? init->code : default_storage(t);
      line(indent, "init_cell(" + lvalue + ", " + code + ", " + retain + ");");
    }
  }

  void fields(const std::string& lvalue, const Derived& s, const Init& init,
              const std::string& indent) {
    for (const Init& part : init.parts) {
      for (const Field& f : s.fields) {
        if (f.cpp == part.field) value(lvalue + "." + f.cpp, f.type, &part, indent);
      }
    }
  }

  // Every slot with the element type's value (the spare and scratch ones too), then the elements
  // the type and the declaration give.
  void array(const std::string& lvalue, const Derived& a, const Init* init,
             const std::string& indent) {
    each(lvalue, a.element, nullptr, 0, a.count + 2, indent);
    for (const Init* given : {&a.init, init}) {
      if (!given) continue;
      for (const Init& part : given->parts)
        each(lvalue, a.element, &part, part.first, part.count, indent);
    }
  }

  void each(const std::string& lvalue, const Type& element, const Init* init, int64_t first,
            int64_t count, const std::string& indent) {
    if (count == 1) {
      value(lvalue + ".at[" + std::to_string(first) + "]", element, init, indent);
      return;
    }
    std::string i = "i" + std::to_string(loops++) + "__";
    line(indent, "for (int64_t " + i + " = " + std::to_string(first) + "; " + i + " < " +
                     std::to_string(first + count) + "; ++" + i + ") {");
    value(lvalue + ".at[" + i + "]", element, init, indent + "  ");
    line(indent, "}");
  }
};

}  // namespace

std::string init_statements(const std::string& lvalue, const Type& t, const Init* init,
                            const std::string& retain, const std::string& indent) {
  InitWriter w{retain, "", 0};
  w.value(lvalue, t, init, indent);
  return w.out;
}

std::string initial_value_expression(const Type& t, const Init* init) {
  if (!is_aggregate(t)) return init && !init->code.empty() ? init->code : default_storage(t);
  return "[] {\n  " + value_cpp(t) + " value{};\n" +
         init_statements("value", t, init, "FALSE_VALUE", "  ") + "  return value;\n}()";
}

std::string structure_definitions(const DerivedTypes& types) {
  std::string text;
  for (const Derived* s : types.structures) {
    text += "struct " + s->cpp + " {\n";
    for (const Field& f : s->fields) text += "  " + cell_cpp(f.type) + " " + f.cpp + ";\n";
    text += "};\n\ninline void copy_cells(" + s->cpp + "& to, const " + s->cpp + "& from) {\n";
    for (const Field& f : s->fields)
      text += "  copy_cells(to." + f.cpp + ", from." + f.cpp + ");\n";
    text += "}\n\ninline void clear_forced(" + s->cpp + "& self) {\n";
    for (const Field& f : s->fields) text += "  clear_forced(self." + f.cpp + ");\n";
    text += "}\n\ninline void init_value(" + s->cpp + "& self, BOOL retain) {\n";
    for (const Field& f : s->fields)
      text += init_statements("self." + f.cpp, f.type, &f.init, "retain", "  ");
    text += "}\n\n";
  }
  return text;
}

void for_each_cell(const Type& t, const std::string& path, const std::string& name,
                   const CellVisitor& cell, const BlockVisitor& block) {
  if (t.base == Base::kInstance) {
    block(*t.pou, path, name);
  } else if (t.base == Base::kStruct) {
    for (const Field& f : t.derived->fields)
      for_each_cell(f.type, path + "." + f.cpp, name + "." + f.name, cell, block);
  } else if (t.base == Base::kArray) {
    const Derived& a = *t.derived;
    for (int64_t slot = 0; slot < a.count; ++slot) {
      for_each_cell(a.element, path + ".at[" + std::to_string(slot) + "]",
                    name + element_subscripts(a, slot), cell, block);
    }
  } else {
    cell(path, name, t);
  }
}

std::string list_type_name(const Type& t) {
  return type_name(type_of(is_enum(t) ? Base::kDint : t.base));
}

std::string enum_value_names(const Type& t) {
  if (!is_enum(t)) return "";
  std::string text;
  for (const auto& [name, value] : t.derived->values)
    text += (text.empty() ? "" : ";") + name + "=" + std::to_string(value);
  return text;
}

std::string element_subscripts(const Derived& array, int64_t slot) {
  std::vector<int64_t> indices(array.dims.size());
  for (size_t k = array.dims.size(); k-- > 0;) {
    int64_t n = array.dims[k].second - array.dims[k].first + 1;
    indices[k] = array.dims[k].first + slot % n;
    slot /= n;
  }
  std::string text = "[";
  for (size_t k = 0; k < indices.size(); ++k) text += (k ? "," : "") + std::to_string(indices[k]);
  return text + "]";
}

}  // namespace stc
