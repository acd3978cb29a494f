#!/usr/bin/python3 -B
"""Writes the real-size data of the CJK front-end tests and benchmarks from Debian packages.

    make_cjk_test_data.py OUT

OUT/ipadic: mecab-ipadic's sources (EUC-JP) with their features rewritten to "POS,pronunciation,reading",
compiled by mecab-dict-index (mecab-utils) into sys.dic, unk.dic, char.bin and matrix.bin, and a word list
ja_words.txt of the dictionary's multi-character nouns.

OUT/jieba: python3-jieba's word list as pinyin_phrases.bin and pinyin_single.bin with made-up readings (every
Han character gets one or two syllables chosen by its code point), and its HMM tables as jieba_hmm_start.bin,
jieba_hmm_trans.bin and jieba_hmm_emit.bin.
"""
import ast
import glob
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

IPADIC = pathlib.Path("/usr/share/mecab/dic/ipadic")
DICT_INDEX = "/usr/lib/mecab/mecab-dict-index"
JIEBA = pathlib.Path("/usr/lib/python3/dist-packages/jieba")
MIN_FLOAT = -3.14e38  # the most negative log probability a single-precision float holds in these files


def rewrite_feature(fields):
    """surface,left,right,cost,POS,...,reading,pronunciation -> surface,left,right,cost,POS,pronunciation,reading"""
    head = fields[:4]
    pos = fields[4] if len(fields) > 4 else "*"
    reading = fields[11] if len(fields) > 11 else "*"
    pron = fields[12] if len(fields) > 12 else "*"
    return ",".join(head + [pos, pron, reading])


def make_ipadic(out):
    with tempfile.TemporaryDirectory() as work:
        source = pathlib.Path(work)
        nouns = set()
        for csv in sorted(IPADIC.glob("*.csv")):
            lines = []
            for line in csv.read_text(encoding="euc_jp").splitlines():
                if not line:
                    continue
                fields = line.split(",")
                lines.append(rewrite_feature(fields))
                if csv.name.startswith("Noun") and len(fields[0]) >= 2:
                    nouns.add(fields[0])
            (source / csv.name).write_text("\n".join(lines) + "\n", encoding="utf-8")
        unknown = []
        for line in (IPADIC / "unk.def").read_text(encoding="euc_jp").splitlines():
            if line:
                fields = line.split(",")
                unknown.append(",".join(fields[:5] + ["*", "*"]))
        (source / "unk.def").write_text("\n".join(unknown) + "\n", encoding="utf-8")
        for name in ("char.def", "matrix.def"):
            (source / name).write_text((IPADIC / name).read_text(encoding="euc_jp"), encoding="utf-8")
        (source / "dicrc").write_text("cost-factor = 800\nbos-feature = BOS/EOS,*,*\nconfig-charset = UTF-8\n")
        out.mkdir(parents=True, exist_ok=True)
        compiled = subprocess.run([DICT_INDEX, "-d", str(source), "-o", str(out), "-f", "UTF-8", "-t", "UTF-8"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if compiled.returncode != 0:
            raise RuntimeError("mecab-dict-index failed:\n" + compiled.stdout)
        (out / "ja_words.txt").write_text("\n".join(sorted(nouns)) + "\n", encoding="utf-8")


SYLLABLES = ("a ai an ang ao ba bai ban bang bao bei ben beng bi bian biao bie bin bing bo bu ca cai can cang cao ce "
             "cen ceng cha chai chan chang chao che chen cheng chi chong chou chu chuai chuan chuang chui chun chuo ci "
             "cong cou cu cuan cui cun cuo da dai dan dang dao de dei deng di dian diao die ding diu dong dou du duan "
             "dui dun duo e ei en er fa fan fang fei fen feng fo fou fu ga gai gan gang gao ge gei gen geng gong gou "
             "gu gua guai guan guang gui gun guo ha hai han hang hao he hei hen heng hong hou hu hua huai huan huang "
             "hui hun huo ji jia jian jiang jiao jie jin jing jiong jiu ju juan jue jun ka kai kan kang kao ke ken "
             "keng kong kou ku kua kuai kuan kuang kui kun kuo la lai lan lang lao le lei leng li lia lian liang liao "
             "lie lin ling liu long lou lu luan lun luo lv lve ma mai man mang mao me mei men meng mi mian miao mie "
             "min ming miu mo mou mu na nai nan nang nao ne nei nen neng ni nian niang niao nie nin ning niu nong nou "
             "nu nuan nuo nv nve ou pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu qi qia qian "
             "qiang qiao qie qin qing qiong qiu qu quan que qun ran rang rao re ren reng ri rong rou ru ruan rui run "
             "ruo sa sai san sang sao se sen seng sha shai shan shang shao she shei shen sheng shi shou shu shua shuai "
             "shuan shuang shui shun shuo si song sou su suan sui sun suo ta tai tan tang tao te teng ti tian tiao tie "
             "ting tong tou tu tuan tui tun tuo wa wai wan wang wei wen weng wo wu xi xia xian xiang xiao xie xin xing "
             "xiong xiu xu xuan xue xun ya yan yang yao ye yi yin ying yong you yu yuan yue yun za zai zan zang zao "
             "ze zei zen zeng zha zhai zhan zhang zhao zhe zhen zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui "
             "zhun zhuo zi zong zou zu zuan zui zun zuo").split()
MARKS = {"a": "āáǎà", "e": "ēéěè", "i": "īíǐì", "o": "ōóǒò", "u": "ūúǔù", "v": "ǖǘǚǜ"}


def marked(syllable, tone):
    """The syllable with its tone mark (tone 5 has none); v is written ü."""
    if tone != 5:
        if "a" in syllable:
            vowel = syllable.index("a")
        elif "e" in syllable:
            vowel = syllable.index("e")
        elif "ou" in syllable:
            vowel = syllable.index("o")
        else:
            vowel = max(syllable.rfind(v) for v in "aeiouv")
        syllable = syllable[:vowel] + MARKS[syllable[vowel]][tone - 1] + syllable[vowel + 1:]
    return syllable.replace("v", "ü")


def readings_of(code_point):
    """One or two made-up readings, fixed by the code point."""
    first = marked(SYLLABLES[code_point * 7919 % len(SYLLABLES)], 1 + code_point * 31 % 5)
    if code_point % 6 == 0:
        return [first, marked(SYLLABLES[code_point * 104729 % len(SYLLABLES)], 1 + code_point * 17 % 4)]
    return [first]


def is_han(character):
    c = ord(character)
    return 0x4E00 <= c <= 0x9FFF or 0x3400 <= c <= 0x4DBF or 0xF900 <= c <= 0xFAFF or 0x20000 <= c <= 0x3134F


def encode_readings(readings):
    out = bytearray([len(readings)])
    for reading in readings:
        data = reading.encode("utf-8")
        out += bytes([len(data)]) + data
    return out


def read_table(name):
    text = (JIEBA / "finalseg" / name).read_text(encoding="utf-8")
    return ast.literal_eval(text[text.index("P=") + 2:])


def make_jieba(out):
    out.mkdir(parents=True, exist_ok=True)
    phrases = []
    characters = set()
    for line in (JIEBA / "dict.txt").read_text(encoding="utf-8").splitlines():
        word = line.split(" ")[0]
        if len(word) >= 2 and all(is_han(c) for c in word):
            phrases.append(word)
        characters.update(c for c in word if is_han(c))
    phrase_bytes = bytearray()
    for word in phrases:
        data = word.encode("utf-8")
        phrase_bytes += struct.pack("<H", len(data)) + data
        phrase_bytes += encode_readings([readings_of(ord(c))[0] for c in word])
    (out / "pinyin_phrases.bin").write_bytes(phrase_bytes)
    single_bytes = bytearray()
    for c in sorted(characters):
        single_bytes += struct.pack("<I", ord(c)) + encode_readings(readings_of(ord(c)))
    (out / "pinyin_single.bin").write_bytes(single_bytes)

    states = "BMES"
    clamp = lambda value: max(value, MIN_FLOAT)
    start = read_table("prob_start.py")
    (out / "jieba_hmm_start.bin").write_bytes(struct.pack("<4f", *[clamp(start.get(s, MIN_FLOAT)) for s in states]))
    trans = read_table("prob_trans.py")
    (out / "jieba_hmm_trans.bin").write_bytes(
        struct.pack("<16f", *[clamp(trans.get(a, {}).get(b, MIN_FLOAT)) for a in states for b in states]))
    emit = read_table("prob_emit.py")
    rows = sorted(set().union(*[emit[s].keys() for s in states]))
    emit_bytes = bytearray()
    for c in rows:
        emit_bytes += struct.pack("<I4f", ord(c), *[clamp(emit[s].get(c, MIN_FLOAT)) for s in states])
    (out / "jieba_hmm_emit.bin").write_bytes(emit_bytes)


def main(arguments):
    if len(arguments) != 1:
        print("usage: make_cjk_test_data.py OUT", file=sys.stderr)
        return 2
    out = pathlib.Path(arguments[0])
    stamp = out / ".complete"
    if stamp.exists():
        stamp.unlink()
    for name in ("ipadic", "jieba"):
        if (out / name).exists():
            shutil.rmtree(out / name)
    make_ipadic(out / "ipadic")
    make_jieba(out / "jieba")
    stamp.write_text("ipadic\njieba\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
