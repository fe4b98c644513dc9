// English and Russian texts of the interface. The English text is the key; elements carry it in
// data-i18n (their text), data-i18n-label (their aria-label) or data-i18n-title (their title).
// App.t() translates in code.
// Defines window.App, the page-wide object the other scripts add to.
'use strict';

// programLanguage: the program's own language ('en' or 'ru', from its version reply), in which it
// writes its setting descriptions and error texts.
window.App = {events: new NotifyObject(), language: 'en', programLanguage: '', page: ''};

const Russian = {
  'Add': 'Добавить',
  'Annotation': 'Аннотация',
  'Apply': 'Применить',
  'Battery': 'Батарея',
  'Can be trained': 'Можно обучить',
  'Channel mode': 'Режим каналов',
  'Channels': 'Каналы',
  'Connected': 'Подключено',
  'Connecting…': 'Подключение…',
  'Continue': 'Продолжить',
  'Current device': 'Текущее устройство',
  'Device': 'Устройство',
  'Devices': 'Устройства',
  'Earlier recordings': 'Прежние записи',
  'Erase': 'Стереть',
  'Favourite': 'Избранное',
  'Favourite device': 'Избранное устройство',
  'Files of the recording': 'Файлы записи',
  'Filters': 'Фильтры',
  'Filters and settings': 'Фильтры и настройки',
  'Found devices': 'Найденные устройства',
  'High-pass filter (Hz)': 'Фильтр высоких частот (Гц)',
  'Hz': 'Гц',
  'Indices': 'Индексы',
  'Live view': 'Сигнал',
  'Low-pass filter (Hz)': 'Фильтр низких частот (Гц)',
  'Make favourite': 'В избранное',
  'Mental states': 'Ментальные состояния',
  'Menu': 'Меню',
  'Mode': 'Режим',
  'Model': 'Модель',
  'Name': 'Имя',
  'No device is running: start one on the Devices page.':
    'Устройство не запущено: запустите его на странице «Устройства».',
  'No devices found yet. Start a search.': 'Устройства пока не найдены. Запустите поиск.',
  'No recordings yet.': 'Записей пока нет.',
  'Not connected': 'Нет соединения',
  'Not connected: retrying…': 'Нет соединения: повтор…',
  'Connection lost while awaiting a reply: retrying…': 'Соединение прервалось во время ожидания ответа: повтор…',
  'Connection refused by the program': 'Программа отклонила подключение',
  'The program refuses connections from this page at {host}: it takes only pages opened under its own names and addresses. Open the page at {local} or {localhost}.':
    'Программа отклоняет подключения этой страницы по адресу {host}: она принимает только страницы, открытые под её собственными именами и адресами. Откройте страницу по адресу {local} или {localhost}.',
  'Not recording': 'Запись не идёт',
  'Notch filter (Hz)': 'Режекторный фильтр (Гц)',
  'One label a line: text;Key_X (for example Blink;Key_B).':
    'По метке в строке: текст;Key_X (например, Моргание;Key_B).',
  'Online service': 'Онлайн-сервис',
  'Pause': 'Пауза',
  'Paused': 'Пауза',
  'REC': 'ЗАПИСЬ',
  'Recognised state': 'Распознанное состояние',
  'Record': 'Записать',
  'Record again': 'Записать заново',
  'Record labels': 'Метки записи',
  'Recording': 'Запись',
  'Recording…': 'Идёт запись…',
  'Refresh': 'Обновить',
  'Reset filters to defaults': 'Сбросить фильтры',
  'Sampling rate': 'Частота дискретизации',
  'Save labels': 'Сохранить метки',
  'Search': 'Поиск',
  'Second notch filter (Hz)': 'Второй режекторный фильтр (Гц)',
  'Settings': 'Настройки',
  'Skip to content': 'К содержимому',
  'Spectrum': 'Спектр',
  'Start': 'Старт',
  'State': 'Состояние',
  'Stop': 'Стоп',
  'Stop recognition': 'Остановить распознавание',
  'Stop search': 'Остановить поиск',
  'Storage time (s)': 'Время хранения (с)',
  'The mental-state recogniser is not available.': 'Распознавание ментальных состояний недоступно.',
  'The program did not accept this value.': 'Программа не приняла это значение.',
  'Time window': 'Окно времени',
  'Train and recognise': 'Обучить и распознавать',
  'ch': 'кан.',
  'concentration': 'концентрация',
  'device lost, reconnecting…': 'устройство потеряно, переподключение…',
  'device stopped': 'устройство остановлено',
  'meditation': 'медитация',
  'no': 'нет',
  'no device': 'нет устройства',
  'not recorded': 'не записано',
  'not started': 'не запущено',
  'reconnected': 'переподключено',
  'recorded': 'записано',
  'running': 'работает',
  'searching…': 'поиск…',
  'yes': 'да',
  'µV per division': 'мкВ на деление',
  'A search stops the running device {device}.': 'Поиск останавливает работающее устройство {device}.',
  'A search stops the running device {device} and ends the recording (its files are kept).':
    'Поиск останавливает работающее устройство {device} и завершает запись (её файлы сохраняются).',
  'At least 2 states are required for recognition': 'Для распознавания нужно не меньше 2 состояний',
  'Auto': 'Авто',
  'Cancel': 'Отмена',
  'End the recording? Its files are closed and offered for download.':
    'Завершить запись? Её файлы будут закрыты и предложены для скачивания.',
  'Press "Record" on a state\'s card to record it (10 s or more).':
    'Нажмите «Записать» на карточке состояния, чтобы записать его (не меньше 10 с).',
  'Start {next}': 'Запустить {next}',
  'Starting {next} stops the running device {device}.': 'Запуск {next} останавливает работающее устройство {device}.',
  'Starting {next} stops the running device {device} and ends the recording (its files are kept).':
    'Запуск {next} останавливает работающее устройство {device} и завершает запись (её файлы сохраняются).',
  'State {n}': 'Состояние {n}',
  'Stop recording': 'Остановить запись',
  'The download of {file} failed: {reason}': 'Не удалось скачать {file}: {reason}',
  'the connection closed before the file arrived.': 'соединение прервалось до получения файла.',
  'the program did not answer in time.': 'программа не ответила вовремя.',
  'the reply was not valid.': 'ответ повреждён.',
  'the program was not connected.': 'нет соединения с программой.',
  'The connection closed before the reply to Stop arrived. If the recording ended, its files are under Earlier recordings.':
    'Соединение прервалось до ответа на «Стоп». Если запись завершилась, её файлы — в разделе «Прежние записи».',
  'The reply to Stop was not valid. If the recording ended, its files are under Earlier recordings.':
    'Ответ на «Стоп» повреждён. Если запись завершилась, её файлы — в разделе «Прежние записи».',
  'The reply to Stop was cut off: nothing arrived for {seconds} s. If the recording ended, its files are under Earlier recordings.':
    'Ответ на «Стоп» прерван: ничего не поступало {seconds} с. Если запись завершилась, её файлы — в разделе «Прежние записи».',
  'nothing arrived for {seconds} s.': 'ничего не поступало {seconds} с.',
  'Receiving the files of the recording: {progress}': 'Получение файлов записи: {progress}',
  '{received} of {total} ({percent} %)': '{received} из {total} ({percent} %)',
  '{received} received': 'получено {received}',
  'Stop the device': 'Остановить устройство',
  'Stop the device {device}?': 'Остановить устройство {device}?',
  'Stop the device and search': 'Остановить устройство и искать',
  'Stopping the device {device} ends the recording (its files are kept).':
    'Остановка устройства {device} завершает запись (её файлы сохраняются).',
  'The high-pass filter must stay below the low-pass filter ({lpf} Hz): nothing would pass. 0 switches a filter off.':
    'Фильтр высоких частот должен быть ниже фильтра низких частот ({lpf} Гц): иначе сигнал не пройдёт. 0 выключает фильтр.',
  'The low-pass filter must stay above the high-pass filter ({hpf} Hz): nothing would pass. 0 switches a filter off.':
    'Фильтр низких частот должен быть выше фильтра высоких частот ({hpf} Гц): иначе сигнал не пройдёт. 0 выключает фильтр.',
  "The program did not accept '{value}'.": 'Программа не приняла «{value}».',
  'The program holds {held}, not {typed}.': 'Программа хранит {held}, а не {typed}.',
  'The program holds {held}: {typed} is outside {min} … {max}.':
    'Программа хранит {held}: {typed} вне диапазона {min} … {max}.',
  'This view receives only {percent} % of the samples: another live view or program is taking samples from this device too, so the traces have gaps.':
    'Этот экран получает только {percent} % отсчётов: другой экран сигнала или другая программа тоже забирает отсчёты этого устройства, поэтому в кривых есть пропуски.',
  'alpha': 'альфа',
  'beta': 'бета',
  'delta': 'дельта',
  'gamma': 'гамма',
  'the device': 'устройство',
  'theta': 'тета',
  'Not recognising': 'Распознавание выключено',
  'Recording a state': 'Запись состояния',
  'Recognising': 'Распознавание',
  'Training': 'Обучение',
  'EEG traces': 'Кривые ЭЭГ',
  'Language': 'Язык',
  'Log': 'Журнал',
  'Pages': 'Разделы',
  'Spectrum channel': 'Канал спектра',
  'Virtual': 'Виртуальное',
  'B': 'Б',
  'KiB': 'КиБ',
  'MiB': 'МиБ',
  's': 'с',
  'µV': 'мкВ',
};

// The program's setting keys, categories, choices and units in both languages: the program names
// them in its own language only, which need not be the page's.
const SettingTexts = {
  '1.Common': ['Common', 'Общие'],
  '2.DataProcessing': ['Data processing', 'Обработка данных'],
  '3.UI': ['Display', 'Отображение'],
  '4.Meditation': ['Meditation', 'Медитация'],
  '5.Concentration': ['Concentration', 'Концентрация'],
  '6.VirtualDevices': ['Virtual devices', 'Виртуальные устройства'],
  'VirtualDevices': ['Virtual devices', 'Виртуальные устройства'],
  'Language': ['Language', 'Язык'],
  'en_US': ['English', 'English'],
  'ru_RU': ['Русский', 'Русский'],
  'StartWithWindows': ['Start with Windows', 'Запускать вместе с Windows'],
  'StartDeviceSearchOnStartup': ['Device search on startup', 'Поиск устройств при запуске'],
  'AdvancedSettings': ['Advanced settings', 'Расширенные настройки'],
  'HPFOrder': ['HPF order', 'Порядок ФВЧ'],
  'LPFOrder': ['LPF order', 'Порядок ФНЧ'],
  'FullScreen': ['Full screen mode', 'Режим полного экрана'],
  'VisualYScale': ['Vertical signal scale', 'Верт. масштаб сигнала'],
  'VisualXSeconds': ['Horizontal signal scale', 'Гор. масштаб сигнала'],
  'VisualYOfflineScaleMKVPerMM': ['Vertical signal scale (for EDF)', 'Верт. масштаб сигнала (для EDF)'],
  'VisualXOfflineMMPerSecond': ['Horizontal signal scale (for EDF)', 'Гор. масштаб сигнала (для EDF)'],
  'VisualAntialiasing': ['Pixel antialiasing', 'Пиксельное сглаживание'],
  'VisualRawGraphicMode': ['No visual approximation', 'Без графической аппроксимации'],
  'CheckForNewVersion': ['Check for new versions', 'Проверять наличие новой версии'],
  'ForcedVersionCheck': ['Forced version update behavior', 'Принудительное предложение обновления'],
  'DeviceDebug': ['Enabled debugging devices', 'Включить отладочные устройства'],
  'RecordRawEDFAlongside': ['Additional raw data record', 'Доп. запись сырых данных (BDF)'],
  'RecordTDFAlongside': ['Additional record in text format (TDF)', 'Доп. запись в формате текста (TDF)'],
  'ServiceAppMode': ['Service app mode', 'Сервисный режим приложения'],
  'SyncRecords': ['Synchronize records', 'Синхронизация записей'],
  'MeditationChannels': ['Channels', 'Каналы'],
  'ConcentrationChannels': ['Channels', 'Каналы'],
  'MeditationLowThresholdHistory': ['Low threshold history', 'История нижнего порога'],
  'ConcentrationLowThresholdHistory': ['Low threshold history', 'История нижнего порога'],
  'MeditationTopThresholdHistory': ['Top threshold history', 'История верхнего порога'],
  'ConcentrationTopThresholdHistory': ['Top threshold history', 'История верхнего порога'],
  'MeditationSmoothing': ['Meditation smoothing', 'Сглаживание медитации'],
  'ConcentrationSmoothing': ['Concentration smoothing', 'Сглаживание концентрации'],
  'MeditationLimitTo100': ['Limit to 100%', 'Ограничить до 100%'],
  'ConcentrationLimitTo100': ['Limit to 100%', 'Ограничить до 100%'],
  'MeditationMinFrequency': ['Min frequency', 'Мин. частота'],
  'MeditationMaxFrequency': ['Max frequency', 'Макс. частота'],
  'SpectrumWindowSizeSeconds': ['Spectrum: window size', 'Спектр: окно данных'],
  'SpectrumWindowOverlapSeconds': ['Spectrum: window overlap', 'Спектр: шаг данных'],
  'SpectrumHammingWindowPercent': ['Spectrum: Hamming window size', 'Спектр: окно Хэмминга'],
  'AllowMultipleDevices': ['Multi device mode', 'Режим нескольких устройств'],
  'MultipleDevices': ['Max EEG headsets', 'Макс. нейрогарнитур'],
  'MentalStatesMax': ['Mental states amount', 'Кол-во ментальных состояний'],
  'SignalType': ['Signal type', 'Тип сигнала'],
  'Sine': ['Sine', 'Синус'],
  'Saw': ['Saw', 'Пила'],
  'Random': ['Random', 'Случайный'],
  'Meander': ['Square wave', 'Меандр'],
  'DoubleSine': ['Two sines', 'Два синуса'],
  'ModulatedSine': ['Modulated sine', 'Модулированный синус'],
  'ECG': ['ECG', 'ЭКГ'],
  'GeneratorECGbpm': ['ECG heart rate', 'Пульс ЭКГ'],
  'GeneratorECGHRV': ['ECG heart rate variability', 'Вариабельность пульса ЭКГ'],
  'GeneratorSamplingRate': ['Generator sampling rate', 'Частота дискретизации генератора'],
  'GeneratorBaseFrequency': ['Generator frequency', 'Частота генератора'],
  'GeneratorSecondFrequency': ['Generator second frequency', 'Вторая частота генератора'],
  'GeneratorAmplitude': ['Generator amplitude', 'Амплитуда генератора'],
  'GeneratorFrequencyIncrement': ['Generator frequency step per channel', 'Шаг частоты генератора по каналам'],
  'GeneratorChannelNames': ['Generator channel names', 'Имена каналов генератора'],
  'EDFPath': ['EDF file to play', 'Воспроизводимый файл EDF'],
  'mkV/mm': ['µV/mm', 'мкВ/мм'],
  'mm/s': ['mm/s', 'мм/с'],
  's': ['s', 'с'],
  'bpm': ['bpm', 'уд/мин'],
  'µV': ['µV', 'мкВ'],
};

App.t = (text) => (App.language === 'ru' && Russian[text]) || text;
// A setting's key, category, choice or unit in the page's language; `fallback` (the program's own
// text) for one the page does not know.
App.settingText = (key, fallback) => {
  const texts = SettingTexts[key];
  return texts ? texts[App.language === 'ru' ? 1 : 0] : App.t(fallback || key);
};
// A translated text with {name} places filled in from `values`.
App.f = (text, values) => App.t(text).replace(/\{(\w+)\}/g, (m, k) => (k in values ? String(values[k]) : m));

App.setLanguage = (language) => {
  App.language = language === 'ru' ? 'ru' : 'en';
  document.documentElement.lang = App.language;
  for (const el of document.querySelectorAll('[data-i18n]'))
    el.textContent = App.t(el.dataset.i18n);
  for (const el of document.querySelectorAll('[data-i18n-label]'))
    el.setAttribute('aria-label', App.t(el.dataset.i18nLabel));
  for (const el of document.querySelectorAll('[data-i18n-title]'))
    el.title = App.t(el.dataset.i18nTitle);
  App.events.emit('language', App.language);
};
