#include "catalog/catalog.hpp"

#include "core/files.hpp"

namespace plenfold::host {

namespace fs = std::filesystem;

Catalog::Catalog(HostContext& ctx, OwnApps& own) : ctx_(ctx), own_(own) {
  ctx_.add_command({.name = "catalog_cached", .run = [this](const json&) -> Answer {
                      auto g = cache_.lock();
                      if (!g) return refuse(HostError(g.error()));
                      return answer(catalog_cached_value(**g));
                    }});

  ctx_.add_command(
      {.name = "catalog_keep",
       .args = {{.name = "answer",
                 .type = ArgType::kObject,
                 .check = [](const json& v) -> Status {
                   if (auto d = decode_catalog_answer(v); !d) return fail(d.error());
                   return {};
                 }}},
       .run = [this](const json& args) -> Answer {
         auto decoded = decode_catalog_answer(args["answer"]);
         if (!decoded) return refuse(HostError(decoded.error()));
         const auto now = ctx_.unix_now();
         // One lock across the check, the update and the file write.
         auto g = cache_.lock();
         if (!g) return refuse(HostError(g.error()));
         auto kept = apply_catalog_answer(**g, *decoded, now, ctx_.config.apps_domain);
         if (!kept) return refuse(HostError(kept.error().text()));
         if (auto file = path()) HOST_TRY(write_atomically(*file, catalog_cache_file_text(**g)));
         return answer(kept->to_json());
       }});
}

std::optional<fs::path> Catalog::path() const {
  if (ctx_.config.catalog_cache_file.empty()) return std::nullopt;
  return ctx_.data_file(ctx_.config.catalog_cache_file);
}

bool Catalog::load() {
  auto file = path();
  if (!file) return false;
  std::error_code ec;
  const bool cached = fs::exists(*file, ec);
  if (auto g = cache_.lock()) **g = load_catalog_cache_file(*file, ctx_.config.apps_domain);
  return cached;
}

std::optional<AppRecord> Catalog::find_app(std::string_view slug) {
  return plenfold::find_app(slug, own_.list(), cache_);
}

std::string Catalog::app_name(const std::string& slug) {
  auto rec = find_app(slug);
  return rec && !rec->name.empty() ? rec->name : slug;
}

std::optional<std::string> Catalog::kept_body() {
  auto catalog = cache_.lock();
  if (!catalog) return std::nullopt;
  return (*catalog)->body;
}

}  // namespace plenfold::host
