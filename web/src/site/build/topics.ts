// The seven topics of the landing pages, each in Korean and English. Listed in sitemap order.
// Every statement here is about this build: a page never promises what the tool does not do.

export type PageLanguage = "ko" | "en";

export interface TopicQuestion {
  readonly q: string;
  readonly a: string;
}

/** Everything that differs between two landing pages. */
export interface TopicPage {
  readonly title: string;
  readonly description: string;
  readonly heading: string;
  readonly lead: string;
  readonly points: readonly [string, string, string, string];
  readonly questions: readonly TopicQuestion[];
}

export interface Topic {
  readonly slug: string;
  readonly ko: TopicPage;
  readonly en: TopicPage;
}

export const topics: readonly Topic[] = [
  {
    slug: "open-rar",
    ko: {
      title: "RAR 파일 여는 법 — 설치 없이 브라우저에서 안전하게",
      description:
        "RAR 압축 파일을 프로그램 설치 없이 브라우저에서 열어보고, 위험한 파일인지 먼저 확인하세요. 업로드 없음.",
      heading: "RAR 파일, 설치 없이 열기",
      lead: "RAR 파일을 받았는데 열 프로그램이 없나요? Veskar 웹 도구는 RAR·ZIP·7Z·TAR를 브라우저에서 바로 열어 안에 무엇이 있는지 보여 줍니다. 파일은 어디에도 업로드되지 않습니다.",
      points: [
        "설치·회원가입 없음",
        "풀기 전에 안에 무엇이 있는지 목록으로 확인",
        "위험한 파일(위장 실행 파일·경로 속임수)은 자동 표시",
        "필요한 파일만 골라 저장",
      ],
      questions: [
        { q: "RAR을 무료로 열 수 있나요?", a: "네. 별도 프로그램 없이 브라우저에서 바로 열립니다." },
        { q: "파일이 서버로 올라가나요?", a: "아니요. 모든 처리는 내 브라우저 안에서 이루어집니다." },
        {
          q: "암호가 걸린 RAR도 되나요?",
          a: "파일 목록과 안전 검사는 됩니다. 내용을 보거나 풀려면 암호가 필요합니다.",
        },
      ],
    },
    en: {
      title: "How to open a RAR file — safely in your browser, no install",
      description:
        "Open RAR archives in your browser without installing anything, and check whether the file is safe before you extract it. Nothing is uploaded.",
      heading: "Open a RAR file without installing anything",
      lead: "Got a RAR file and nothing to open it with? The Veskar web tool opens RAR, ZIP, 7Z and TAR right in your browser and shows what is inside. Nothing is uploaded anywhere.",
      points: [
        "No install, no sign-up",
        "See the file list before you extract",
        "Disguised programs and path tricks are flagged automatically",
        "Save only the files you need",
      ],
      questions: [
        { q: "Can I open RAR for free?", a: "Yes. It opens right in your browser, with no separate program." },
        { q: "Are my files uploaded?", a: "No. Everything is processed inside your own browser." },
        {
          q: "Does it work with password-protected RAR?",
          a: "The file list and the safety check work. Viewing and extracting the contents need the password.",
        },
      ],
    },
  },
  {
    slug: "open-7z",
    ko: {
      title: "7Z 파일 여는 법 — 브라우저에서 바로, 안전 검사 포함",
      description: "7Z(7-Zip) 압축 파일을 설치 없이 브라우저에서 열고, 열어도 되는지 안전 검사를 먼저 받아보세요.",
      heading: "7Z 파일, 브라우저에서 바로 열기",
      lead: "7-Zip을 설치하지 않아도 됩니다. Veskar는 7Z 파일을 브라우저에서 열어 목록과 미리보기, 안전 검사를 보여 주고, 필요한 파일만 저장하게 해 줍니다.",
      points: [
        "7Z·ZIP·RAR·TAR 지원",
        "풀기 전에 안전 판정(🟢🟡🔴)",
        "이미지·텍스트 미리보기",
        "업로드 없음, 회원가입 없음",
      ],
      questions: [
        { q: "7Z를 설치 없이 열 수 있나요?", a: "네. 이 페이지의 도구가 브라우저 안에서 7Z를 엽니다." },
        {
          q: "큰 파일도 되나요?",
          a: "작업은 브라우저 메모리에서 이루어지므로, 아주 큰 파일은 데스크톱 앱으로 여는 편이 좋습니다.",
        },
      ],
    },
    en: {
      title: "How to open a 7Z file — right in your browser, safety-checked",
      description:
        "Open 7Z (7-Zip) archives in your browser without installing anything, with a safety check before you extract.",
      heading: "Open a 7Z file in your browser",
      lead: "You don't need to install 7-Zip. Veskar opens 7Z files in your browser with a file list, previews and a safety check, and lets you save only the files you want.",
      points: [
        "Supports 7Z, ZIP, RAR, TAR",
        "Safety verdict before you extract",
        "Image and text preview",
        "No upload, no sign-up",
      ],
      questions: [
        {
          q: "Can I open 7Z without installing anything?",
          a: "Yes. The tool on this page opens 7Z inside your browser.",
        },
        {
          q: "Does it handle large files?",
          a: "The work happens in your browser's memory, so very large files are better opened with the desktop app.",
        },
      ],
    },
  },
  {
    slug: "fix-korean-zip",
    ko: {
      title: "한글 파일명 깨진 ZIP 복구 — ìnÍ, 꿴꿯 글자 고치기",
      description:
        "한글 파일 이름이 깨져 보이는 ZIP(CP949/EUC-KR)을 UTF-8로 고쳐, 어디서나 제대로 열리는 ZIP으로 받으세요.",
      heading: "한글 깨진 ZIP 파일명, 1초 복구",
      lead: "맥이나 외국 프로그램에서 열면 한글 이름이 «ìnÍ», «꿴꿯»처럼 깨지는 ZIP이 있습니다. Veskar는 옛 코드 페이지(CP949·EUC-KR)를 알아내 이름을 UTF-8로 새 ZIP에 다시 쓰고, 데이터와 CRC는 그대로 둡니다.",
      points: [
        "한국어·일본어·중국어·러시아어 파일명 자동 복구",
        "맥에서 만든 자모 분리(NFD) 이름도 합침",
        "내용·압축 데이터는 손대지 않음",
        "고친 ZIP을 바로 내려받기",
      ],
      questions: [
        {
          q: "왜 한글 파일명이 깨지나요?",
          a: "옛 ZIP은 파일 이름을 UTF-8이 아닌 CP949 같은 지역 코드 페이지로 저장해서, 다른 환경에서 열면 깨집니다.",
        },
        { q: "내용도 바뀌나요?", a: "아니요. 이름만 UTF-8로 다시 쓰고, 데이터·CRC·암호화는 그대로 복사합니다." },
        { q: "업로드되나요?", a: "아니요. 모든 처리는 브라우저 안에서 이루어집니다." },
      ],
    },
    en: {
      title: "Fix garbled file names in a ZIP (Korean, Japanese, Chinese)",
      description:
        "Repair ZIP files whose names show as mojibake (CP949, Shift-JIS, GBK) and download a fixed copy that opens correctly everywhere.",
      heading: "Fix garbled ZIP file names",
      lead: "ZIPs made on older systems show names like «ìnÍ» or «꿴꿯» when opened on a Mac or by foreign programs. Veskar detects the old code page (CP949, Shift-JIS, GBK, Big5, CP866/1251), rewrites the names as UTF-8 into a new ZIP and leaves the data and CRCs untouched.",
      points: [
        "Restores Korean, Japanese, Chinese and Russian names",
        "Also recomposes decomposed (Mac NFD) names",
        "File data is never altered",
        "Download the fixed ZIP right away",
      ],
      questions: [
        {
          q: "Why are the names garbled?",
          a: "Old ZIPs store names in a regional code page such as CP949 instead of UTF-8, so they break on other systems.",
        },
        {
          q: "Does it change the contents?",
          a: "No. Only the names are rewritten as UTF-8; data, CRCs and encryption are copied unchanged.",
        },
        { q: "Is anything uploaded?", a: "No. Everything is processed in your browser." },
      ],
    },
  },
  {
    slug: "is-this-zip-safe",
    ko: {
      title: "이 압축 파일 열어도 되나요? — 메일 첨부 ZIP 안전 검사",
      description:
        "메일로 받은 ZIP·RAR을 열기 전에 3초 만에 안전 검사. 위장 실행 파일, 매크로, 압축 폭탄을 표시합니다. 업로드 없음.",
      heading: "메일로 받은 압축 파일, 열어도 될까?",
      lead: "모르는 사람이 보낸 압축 파일은 위험할 수 있습니다. Veskar에 놓기만 하면 아무것도 풀지 않고 위장 실행 파일(예: 영수증.pdf.exe), 경로 속임수, 압축 폭탄, 매크로 문서, AI 도우미를 노린 문구를 살펴 🟢🟡🔴로 판정합니다.",
      points: [
        "풀기 전에 위험 요소를 먼저 탐지",
        "이중 확장자로 위장한 실행 파일 표시",
        "결과를 링크로 공유(파일은 공유되지 않음)",
        "모든 처리는 브라우저 안에서",
      ],
      questions: [
        {
          q: "백신 대신 쓸 수 있나요?",
          a: "아니요. 다만 압축 파일에만 있는 속임수를 열기 전에 잡아내므로 위험을 크게 줄여 줍니다.",
        },
        {
          q: "무엇을 검사하나요?",
          a: '경로 탐색("../"), 링크, 위장 실행 파일, 압축 폭탄, 매크로, 비밀 파일 등을 검사합니다.',
        },
      ],
    },
    en: {
      title: "Is this ZIP safe to open? — check an e-mail attachment first",
      description:
        "Check a ZIP or RAR from your e-mail before you open it. Disguised programs, macros and zip bombs are flagged in seconds. Nothing is uploaded.",
      heading: "Is this attachment safe to open?",
      lead: "Archives from strangers can be dangerous. Drop one on Veskar and, without extracting anything, it is examined for disguised programs (such as invoice.pdf.exe), path tricks, zip bombs, macro documents and text aimed at AI assistants, with a 🟢🟡🔴 verdict.",
      points: [
        "Risky items are found before you extract",
        "Programs disguised by a double extension are flagged",
        "Share the result as a link (the file is not shared)",
        "Everything runs in your browser",
      ],
      questions: [
        {
          q: "Does it replace antivirus?",
          a: "No, but it catches archive-specific tricks before you open anything, which greatly lowers the risk.",
        },
        {
          q: "What does it check?",
          a: 'Path traversal ("../"), links, disguised programs, zip bombs, macros, secret files and more.',
        },
      ],
    },
  },
  {
    slug: "extract-zip",
    ko: {
      title: "ZIP 압축 푸는 법 — 설치 없이 브라우저에서 안전하게",
      description:
        "ZIP 파일을 프로그램 설치 없이 브라우저에서 풀어보세요. 풀기 전 안전 검사, 필요한 파일만 저장, 업로드 없음.",
      heading: "ZIP 압축 풀기, 설치 없이",
      lead: "ZIP을 풀려고 프로그램을 설치할 필요가 없습니다. Veskar 웹 도구는 브라우저에서 ZIP을 열어 목록과 미리보기를 보여 주고, 원하는 파일만 저장하며, 폴더 밖에 쓰려는 항목(경로 탐색)은 막고, 문서로 위장한 프로그램은 위험으로 표시합니다.",
      points: [
        "설치·회원가입 없음",
        "풀기 전에 안에 무엇이 있는지 확인",
        "필요한 파일만 골라 저장",
        "모든 처리는 브라우저 안에서 — 업로드 없음",
      ],
      questions: [
        { q: "ZIP을 무료로 풀 수 있나요?", a: "네. 별도 프로그램 없이 브라우저에서 바로 열립니다." },
        {
          q: "한글 파일명이 깨지면요?",
          a: "옛 코드 페이지(CP949)로 저장된 이름을 복구하고, 고친 ZIP을 내려받을 수 있습니다.",
        },
        { q: "파일이 서버로 올라가나요?", a: "아니요. 모든 처리는 내 브라우저 안에서 이루어집니다." },
      ],
    },
    en: {
      title: "How to extract a ZIP file — safely in your browser, no install",
      description:
        "Extract ZIP files in your browser without installing anything. Safety-checked, save only what you need, nothing uploaded.",
      heading: "Extract a ZIP file without installing anything",
      lead: "You don't need a program to unzip. The Veskar web tool opens the ZIP in your browser, shows the file list and a preview, saves only the files you want, blocks entries that would write outside the folder (path traversal) and flags programs disguised as documents as dangerous.",
      points: [
        "No install, no sign-up",
        "See the file list before you extract",
        "Save only the files you need",
        "Everything runs in your browser — nothing uploaded",
      ],
      questions: [
        { q: "Can I unzip for free?", a: "Yes. It opens right in your browser, with no separate program." },
        {
          q: "What about garbled non-English names?",
          a: "Names stored in an old code page (CP949, Shift-JIS, GBK) are restored, and you can download a fixed ZIP.",
        },
        { q: "Are my files uploaded?", a: "No. Everything is processed inside your own browser." },
      ],
    },
  },
  {
    slug: "open-tar-gz",
    ko: {
      title: "tar.gz / tgz 파일 여는 법 — 윈도우에서 설치 없이",
      description:
        "tar.gz·tgz 압축 파일을 윈도우에서 프로그램 설치 없이 브라우저로 열고 안전하게 풉니다. 안쪽 tar 목록까지 표시.",
      heading: "tar.gz 파일, 윈도우에서 바로 열기",
      lead: "리눅스나 macOS에서 온 tar.gz(.tgz)도 윈도우에 프로그램을 깔 필요가 없습니다. Veskar는 브라우저에서 파일을 열어 안쪽 tar의 목록을 보여 주고 안전하게 풉니다.",
      points: [
        "tar.gz·tgz·tar.xz·tar.bz2 지원",
        "압축 안쪽(tar) 파일 목록까지 표시",
        "심볼릭 링크·경로 탐색 자동 차단",
        "설치·업로드 없음",
      ],
      questions: [
        {
          q: "tar.gz를 윈도우 기본 기능으로 열 수 있나요?",
          a: "최신 윈도우는 일부 지원합니다. Veskar는 여기에 더해 안쪽 목록, 안전 검사, 미리보기를 브라우저에서 보여 줍니다.",
        },
        { q: "안쪽 tar 내용도 보이나요?", a: "네. gzip 층을 풀어 안쪽 tar의 파일 목록을 보여 줍니다." },
      ],
    },
    en: {
      title: "How to open a tar.gz / tgz file on Windows — no install",
      description:
        "Open tar.gz and tgz archives on Windows in your browser, with the inner tar listing and a safety check. No install, nothing uploaded.",
      heading: "Open a tar.gz file on Windows",
      lead: "A tar.gz (.tgz) from Linux or macOS needs no program on Windows. Veskar opens it in your browser, lists the inner tar and extracts it safely.",
      points: [
        "Supports tar.gz, tgz, tar.xz, tar.bz2",
        "Shows the inner tar file listing",
        "Symlinks and path traversal are blocked",
        "No install, nothing uploaded",
      ],
      questions: [
        {
          q: "Can Windows open tar.gz natively?",
          a: "Recent Windows versions can, but Veskar also shows the inner listing, a safety check and a preview in your browser.",
        },
        {
          q: "Do I see the files inside the tar?",
          a: "Yes. The gzip layer is decompressed and the inner tar's file list is shown.",
        },
      ],
    },
  },
  {
    // This tool reads archives and never changes a photo: the page says where location data sits
    // and what to look for before sharing, not that anything strips it.
    slug: "remove-photo-location",
    ko: {
      title: "사진 위치 정보(GPS) — 공유 전에 알아둘 것",
      description:
        "사진에는 찍은 위치(GPS)·카메라 정보가 담길 수 있습니다. 사진을 압축해 보내기 전에 무엇이 들어 있는지 브라우저에서 확인하세요. 업로드 없음.",
      heading: "사진 위치 정보(GPS), 공유 전에 확인하기",
      lead: "휴대폰과 카메라는 사진을 찍은 위치를 파일 안에 조용히 기록합니다. Veskar는 사진을 고치거나 정보를 지우지는 않지만, 보내려는 압축 파일에 어떤 파일이 들어 있는지 업로드 없이 미리 보여 줍니다. 위치 정보를 지우려면 휴대폰이나 사진 앱의 공유 설정을 쓰세요.",
      points: [
        "압축 파일 안의 사진 목록과 미리보기",
        "보내기 전에 빠진 파일·남은 파일 확인",
        "사진은 그대로 — 아무것도 바꾸지 않음",
        "내 기기 안에서만 처리 — 업로드 없음",
      ],
      questions: [
        {
          q: "왜 사진에 위치가 들어가나요?",
          a: "휴대폰과 카메라가 찍은 위치(GPS)를 EXIF 정보에 자동으로 기록하기 때문입니다.",
        },
        {
          q: "Veskar가 위치 정보를 지워 주나요?",
          a: "아니요. Veskar는 사진을 바꾸지 않습니다. 위치 정보는 휴대폰의 카메라 설정이나 사진 앱의 공유 옵션에서 끌 수 있습니다.",
        },
      ],
    },
    en: {
      title: "Photo location (GPS) — what to know before sharing",
      description:
        "Photos can carry where they were taken (GPS) and camera data. Check what is in an archive of photos before you send it, right in your browser. Nothing is uploaded.",
      heading: "Check photo location (GPS) before sharing",
      lead: "Phones and cameras quietly record where a photo was taken inside the file. Veskar does not edit photos or remove that data, but it shows what an archive you are about to send contains, without uploading it. To remove location data, use the sharing settings of your phone or photo app.",
      points: [
        "Photo list and previews inside an archive",
        "See what is in it before you send",
        "Photos stay as they are — nothing is changed",
        "Processed on your device — nothing uploaded",
      ],
      questions: [
        {
          q: "Why do photos contain location?",
          a: "Phones and cameras record the capture location (GPS) in the photo's EXIF data automatically.",
        },
        {
          q: "Does Veskar remove the location?",
          a: "No. Veskar never changes photos. You can turn location off in your phone's camera settings or in your photo app's sharing options.",
        },
      ],
    },
  },
];

/** The Korean and English address of a topic, as site paths. */
export function topicPath(slug: string, lang: PageLanguage): string {
  return lang === "ko" ? `/${slug}/` : `/${slug}/en/`;
}

/** Every landing page's path, each topic's Korean page before its English one. */
export function landingPaths(): string[] {
  return topics.flatMap((t) => [topicPath(t.slug, "ko"), topicPath(t.slug, "en")]);
}
