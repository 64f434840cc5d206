// The launcher's commands of this module.

#include "accounts/accounts.hpp"

#include "core/diag.hpp"
#include "core/files.hpp"
#include "core/slug.hpp"

namespace plenfold::host {

void Accounts::register_commands() {
  ctx_.add_command(
      {.name = "app_account",
       .args = {{.name = "user", .type = ArgType::kString, .nullable = true}},
       .run_async = [this](const json& a, CommandDone done) {
         CurrentAccount told = CurrentAccount::signed_out();
         bool first_report = false;
         if (a["user"].is_string()) {
           std::string user = a["user"].get<std::string>();
           if (!is_account_id(user)) return done(refuse(HostError::not_outside_page()));
           told = CurrentAccount::account(std::move(user));
         }
         {
           // The file first, under the account's lock, then the account in memory: a write that
           // fails changes nothing, so the launcher's next report is a change again.
           auto g = account_.lock();
           if (!g) return done(refuse(lock_broken()));
           if (**g == told) return done(answer_null());
           first_report = (**g).kind == CurrentAccount::Kind::kNotTold;
           if (ctx_.data_dir) {
             if (auto st = ensure_private_dir(*ctx_.data_dir); !st) return done(refuse(HostError(st.error())));
             const auto path = *ctx_.data_dir / std::string(kAccountFileName);
             if (auto st = write_atomically(path, account_file_text(told)); !st) {
               return done(refuse(HostError(st.error())));
             }
           }
           **g = told;
         }
         ctx_.backend.runtime().spawn_blocking([this, first_report, done = std::move(done)] {
           // Windows opened before the launcher's first report (the program was started by a
           // link) were the person's own doing a moment ago: they close like any other, so that
           // no page keeps storage of the wrong account, and open again at their pages.
           std::vector<std::pair<std::string, std::optional<std::string>>> reopen;
           if (first_report) reopen = windows_.app_window_pages();
           auto closed = windows_.close_app_windows(kAccountCloseWaitMs);
           for (const auto& [slug, path] : reopen) {
             if (auto st = windows_.open_app_window(slug, path); !st) {
               diagnostic(DiagSource::kHost, slug + " not opened again after the first account report: " + st.error().text());
             }
           }
           done(answer_done(std::move(closed)));
         });
       }});
  ctx_.add_command({.name = "clear_device", .run_async = [this](const json&, CommandDone done) {
                      ctx_.backend.runtime().spawn_blocking([this, done = std::move(done)] { done(clear_device()); });
                    }});
  ctx_.add_command({.name = "take_app_sign_in", .run = [this](const json&) { return take_app_sign_in(); }});
  ctx_.add_command({.name = "finish_app_sign_in",
                    .args = {{.name = "slug", .type = ArgType::kString},
                             {.name = "callback", .type = ArgType::kString, .nullable = true}},
                    .run = [this](const json& a) -> Answer {
                      const std::string slug = a["slug"].get<std::string>();
                      if (!is_app_slug(slug)) return refuse(HostError::not_slug());
                      if (a["callback"].is_string()) return finish_with_callback(slug, a["callback"].get<std::string>());
                      return finish_without_callback(slug);
                    }});
}

}  // namespace plenfold::host
