#include "engine/synthesis/frontend/cjk/mandarin_erhua.h"

#include "platform/unicode.h"

#include <string>

namespace corvenna::MandarinErhua {
namespace {

constexpr std::string_view er = "\u513F";            // 儿
constexpr std::string_view erTraditional = "\u5152"; // 兒

std::string withSimplifiedEr(std::string_view text) {
    return platform::unicode::replacingAll(text, erTraditional, er);
}

} // namespace

const CanonicalTextSet& mustErhua() {
    static const CanonicalTextSet set{"小院儿", "胡同儿",   "范儿",   "老汉儿",
                                      "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return set;
}

const CanonicalTextSet& notErhua() {
    static const CanonicalTextSet set{
        "虐儿",   "为儿",   "护儿",   "瞒儿",   "救儿",   "替儿",   "有儿",   "一儿", "我儿",
        "俺儿",   "妻儿",   "拐儿",   "聋儿",   "乞儿",   "患儿",   "幼儿",   "孤儿", "婴儿",
        "婴幼儿", "连体儿", "脑瘫儿", "流浪儿", "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿",
        "美儿",   "应采儿", "可儿",   "侄儿",   "孙儿",   "侄孙儿", "女儿",   "男儿", "红孩儿",
        "花儿",   "虫儿",   "马儿",   "鸟儿",   "猪儿",   "猫儿",   "狗儿",   "少儿",
    };
    return set;
}

bool isSuffix(const std::vector<std::string_view>& word, const std::vector<std::string_view>& preceding) {
    if (word.empty() || (word.back() != er && word.back() != erTraditional))
        return false;
    std::string context;
    if (word.size() == 1) {
        if (preceding.empty())
            return false;
        const std::size_t from = preceding.size() > 2 ? preceding.size() - 2 : 0;
        for (std::size_t i = from; i < preceding.size(); ++i)
            context.append(preceding[i]);
    }
    for (std::string_view character : word)
        context.append(character);
    context = withSimplifiedEr(context);
    if (mustErhua().contains(context))
        return true;
    const auto last = [&](std::size_t count) { return platform::unicode::lastCharacters(context, count); };
    return !(notErhua().contains(context) || notErhua().contains(last(2)) || notErhua().contains(last(3)));
}

void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2)
        return;
    // A suffix folds exactly when the syllable before it has a non-empty base other than "er"; that syllable
    // then was kept itself (a folded one has the base "er"), so one forward pass that compacts the list in
    // place decides every syllable as the walk from the back would.
    std::size_t kept = 1;
    bool previousKept = true;
    for (std::size_t i = 1; i < syllables.size(); ++i) {
        auto& current = syllables[i];
        const bool suffix = current.base == "er" && current.isErhuaSuffix;
        if (suffix && previousKept) {
            auto& previous = syllables[kept - 1];
            if (!previous.base.empty() && previous.base != "er") {
                previous.erhua = true;
                previousKept = false;
                continue;
            }
        }
        if (kept != i)
            syllables[kept] = std::move(current);
        ++kept;
        previousKept = true;
    }
    syllables.resize(kept);
}

} // namespace corvenna::MandarinErhua
