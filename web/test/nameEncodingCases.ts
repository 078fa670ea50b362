// Name-encoding truths shared by the node lane and the Chromium lane. Names are stored bytes
// in hex; `nodeDiffers` marks cases whose answer depends on a byte that Node's ICU decoders
// map differently from the browser's (they run in Chromium only).

export interface GuessCase {
  title: string;
  names: string[];
  guess: { encoding: string; codepage: number; score: number } | null;
  /** The names as `decodeName` gives them for unflagged entries under the guess. */
  decoded?: string[];
  nodeDiffers?: boolean;
}

export const guessCases: GuessCase[] = [
  {
    title: "Korean demo names in EUC-KR",
    names: [
      "c1a6c1d6bfa9c7e02fbbe7c1f82fb9d9b4d92e706e67",
      "c1a6c1d6bfa9c7e02fc0cfc1a4c7a52e747874",
      "c1a6c1d6bfa9c7e02fbfb5bcf6c1f520b8f0c0bd2e747874",
    ],
    guess: { encoding: "euc-kr", codepage: 949, score: 1 },
    decoded: ["제주여행/사진/바다.png", "제주여행/일정표.txt", "제주여행/영수증 모음.txt"],
  },
  {
    title: "Hangul syllables with leads B0-C8 beat gbk's 0.9",
    names: ["b0a1b3aab4d92e747874", "b9d9b4d92fbbe7c1f82e706e67", "c7d1b1b9beee20b9aebcad2e687770"],
    guess: { encoding: "euc-kr", codepage: 949, score: 1 },
    decoded: ["가나다.txt", "바다/사진.png", "한국어 문서.hwp"],
  },
  {
    title: "Japanese demo names in Shift_JIS, kanji with trail byte 0x5C",
    names: ["8b9e937397b78d732f8eca905e2f8a432e706e67", "8b9e937397b78d732f975c92e8955c2e747874"],
    guess: { encoding: "shift_jis", codepage: 932, score: 0.95 },
    decoded: ["京都旅行/写真/海.png", "京都旅行/予定表.txt"],
  },
  {
    title: "kanji-only Shift_JIS names",
    names: ["975c92e8955c2e747874", "945c97cd955c2e646f63"],
    guess: { encoding: "shift_jis", codepage: 932, score: 0.95 },
    decoded: ["予定表.txt", "能力表.doc"],
  },
  {
    title: "hiragana-only Shift_JIS names",
    names: ["82d082e782aa82c82e747874", "82b382ad82e72f82a282eb82cd2e747874"],
    guess: { encoding: "shift_jis", codepage: 932, score: 1 },
    decoded: ["ひらがな.txt", "さくら/いろは.txt"],
  },
  {
    title: "half-width katakana count against Shift_JIS; the bytes are Hangul in EUC-KR",
    names: ["b6c0b6c52e747874"],
    guess: { encoding: "euc-kr", codepage: 949, score: 1 },
  },
  {
    title: "GBK hanzi with leads C9-D7",
    names: ["c9cfc9facab1cbb5cec42e747874"],
    guess: { encoding: "gbk", codepage: 936, score: 0.9 },
    decoded: ["上生时说文.txt"],
  },
  {
    title: "GBK names of mixed levels",
    names: ["c9cfbaa32fc9fab2fabcc6bbae2e747874", "cab1bce4cbb5c3f7cec4b5b52e646f63"],
    guess: { encoding: "gbk", codepage: 936, score: 0.9 },
    decoded: ["上海/生产计划.txt", "时间说明文档.doc"],
  },
  {
    title: "GBK hanzi with leads B0-C8 read as Hangul",
    names: ["b0a1b0a22e747874"],
    guess: { encoding: "euc-kr", codepage: 949, score: 1 },
  },
  {
    title: "Big5 names",
    names: ["b3f8a7692fb8eaaec62e646f63", "a578c6572fb7d3a4f92e6a7067"],
    guess: { encoding: "big5", codepage: 950, score: 0.8 },
    decoded: ["報告/資料.doc", "台灣/照片.jpg"],
  },
  {
    title: "Cyrillic in code page 866",
    names: ["8fe0a8a2a5e22e747874"],
    guess: { encoding: "ibm866", codepage: 866, score: (0.85 * 5) / 6 },
    decoded: ["Привет.txt"],
  },
  {
    title: "Cyrillic in windows-1251",
    names: ["cff0e8e2e5f22e747874"],
    guess: { encoding: "windows-1251", codepage: 1251, score: (0.85 * 5) / 6 },
    decoded: ["Привет.txt"],
  },
  {
    title: "Cyrillic folder names in code page 866",
    names: ["8fe0a8a2a5e22e747874", "84aeaae3aca5ade2eb2faee2e7f1e22e646f63"],
    guess: { encoding: "ibm866", codepage: 866, score: 0.85 * (17 / 20) },
    decoded: ["Привет.txt", "Документы/отчёт.doc"],
  },
  {
    title: "windows-1252 é before a dot: both Cyrillic tables score, ibm866 first by order",
    names: ["636166e92e747874"],
    guess: { encoding: "ibm866", codepage: 866, score: 0.85 },
  },
  {
    title: "0x82 before a dot: only the Cyrillic candidates decode, both score 0",
    names: ["6e616d65822e747874"],
    guess: null,
  },
  {
    title: "valid UTF-8 without the flag",
    names: ["ed959ceab880"],
    guess: { encoding: "utf-8", codepage: 65001, score: 1 },
    decoded: ["한글"],
  },
  {
    title: "half the lead bytes make Hangul pairs: exactly 0.5 is a guess",
    names: ["b0a1f8a1"],
    guess: { encoding: "euc-kr", codepage: 949, score: 0.5 },
  },
  {
    title: "one EUC-KR and one GBK name share one guess",
    names: ["c7d1b1b92e747874", "c9cfc9fa2e747874"],
    guess: { encoding: "gbk", codepage: 936, score: 0.9 },
  },
  {
    title: "a lone 0x80 fails EUC-KR in the browser, so no candidate reaches 0.5",
    names: ["b0a1802e"],
    guess: null,
    nodeDiffers: true,
  },
  {
    title: "a lead byte at the end of one name does not pair with the next name",
    names: ["c7", "d12e747874"],
    guess: null,
  },
  {
    title: "no names",
    names: [],
    guess: null,
  },
];

export interface DecodeCase {
  title: string;
  /** Stored name bytes in hex. */
  name: string;
  utf8: boolean;
  unicodePath: string | null;
  guess: { encoding: string; codepage: number; score: number } | null;
  expected: string;
  nodeDiffers?: boolean;
}

export const decodeCases: DecodeCase[] = [
  {
    title: "no guess: windows-1252 maps 0x80 to the euro sign",
    name: "80e92e747874",
    utf8: false,
    unicodePath: null,
    guess: null,
    expected: "€é.txt",
    nodeDiffers: true,
  },
  {
    title: "no guess: windows-1252 keeps its five undefined bytes as C1 controls",
    name: "818d8f909d",
    utf8: false,
    unicodePath: null,
    guess: null,
    expected: "\u0081\u008d\u008f\u0090\u009d",
  },
  {
    title: "flagged name with invalid UTF-8 decodes with U+FFFD",
    name: "61ff62",
    utf8: true,
    unicodePath: null,
    guess: { encoding: "euc-kr", codepage: 949, score: 1 },
    expected: "a\ufffdb",
  },
  {
    title: "a Unicode path wins over high bytes in an unflagged name",
    name: "c7d1b1b9",
    utf8: false,
    unicodePath: "유니코드.txt",
    guess: { encoding: "euc-kr", codepage: 949, score: 1 },
    expected: "유니코드.txt",
  },
  {
    title: "ASCII names ignore the Unicode path and the guess",
    name: "706c61696e2e747874",
    utf8: false,
    unicodePath: "other.txt",
    guess: { encoding: "euc-kr", codepage: 949, score: 1 },
    expected: "plain.txt",
  },
  {
    title: "a flagged UTF-8 name drops a leading byte-order mark",
    name: "efbbbf612e747874",
    utf8: true,
    unicodePath: null,
    guess: null,
    expected: "a.txt",
  },
  {
    title: "Shift_JIS under its guess keeps 0x5C inside the character",
    name: "975c92e8955c2e747874",
    utf8: false,
    unicodePath: null,
    guess: { encoding: "shift_jis", codepage: 932, score: 0.95 },
    expected: "予定表.txt",
  },
];

export const fromHex = (hex: string): Uint8Array => {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
};
