<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>IntroCategory</name>
    <message>
        <source>Intro</source>
        <translation>Введение</translation>
    </message>
    <message>
        <source>OrvexPro software works as a server and is available for HTTP requests and WebSockets connection.&lt;br/&gt;&lt;br/&gt;This page provides live data requests - press &lt;run&gt;Run&lt;/run&gt; near each command.</source>
        <translation>Программа OrvexPro работает как сервер и доступна для HTTP-запросов и подключений WebSockets.&lt;br/&gt;&lt;br/&gt;На этой странице можно выполнять запросы к живым данным - нажмите &lt;run&gt;Run&lt;/run&gt; рядом с командой.</translation>
    </message>
    <message>
        <source>interaction parts are marked with </source>
        <translation>части взаимодействия отмечены </translation>
    </message>
    <message>
        <source>blue outlines</source>
        <translation>синим подчёркиванием</translation>
    </message>
    <message>
        <source>green outlines</source>
        <translation>зелёным подчёркиванием</translation>
    </message>
    <message>
        <source>OrvexPro is available across you local network.</source>
        <translation>OrvexPro доступна во всей вашей локальной сети как</translation>
    </message>
    <message>
        <source>HTTP server is available at</source>
        <translation>HTTP-сервер по адресу</translation>
    </message>
    <message>
        <source>WebSocket server is available on port</source>
        <translation>Сервер WebSocket доступен на порту</translation>
    </message>
    <message>
        <source>The server works in two modes:</source>
        <translation>Сервер работает в двух режимах:</translation>
    </message>
    <message>
        <source>which</source>
        <translation>который</translation>
    </message>
    <message>
        <source>corresponds</source>
        <translation>соответствует</translation>
    </message>
    <message>
        <source>to HTTP commands</source>
        <translation>командам HTTP</translation>
    </message>
    <message>
        <source>All commands are case insensitive (e.g. &quot;RAWDATA&quot;, &quot;rawData&quot;, &quot;RawData&quot;).</source>
        <translation>Команды не зависят от регистра (например, &quot;RAWDATA&quot;, &quot;rawData&quot;, &quot;RawData&quot;).</translation>
    </message>
    <message>
        <source>OrvexPro server's output will be in JSON format, which will always have &lt;inlinecode&gt;&quot;result&quot;&lt;/inlinecode&gt; and &lt;inlinecode&gt;&quot;time&quot;&lt;/inlinecode&gt;, where &lt;inlinecode&gt;&quot;result&quot;&lt;/inlinecode&gt; will be &lt;inlinecode&gt;true&lt;/inlinecode&gt; if the command was performed successfully.&lt;br/&gt;</source>
        <translation>Ответ сервера OrvexPro всегда в формате JSON и всегда содержит &lt;inlinecode&gt;&quot;result&quot;&lt;/inlinecode&gt; и &lt;inlinecode&gt;&quot;time&quot;&lt;/inlinecode&gt;, где &lt;inlinecode&gt;&quot;result&quot;&lt;/inlinecode&gt; равен &lt;inlinecode&gt;true&lt;/inlinecode&gt;, если команда выполнена успешно.&lt;br/&gt;</translation>
    </message>
</context>
<context>
    <name>DeviceCategory</name>
    <message>
        <source>Device</source>
        <translation>Устройство</translation>
    </message>
    <message>
        <source>Data frequency depends on the number of selected channels. For devices with higher amount of supported channels it is possible to select less channels for greater data frequency.</source>
        <translation>Частота данных зависит от числа выбранных каналов. Для устройств с большим числом каналов можно выбрать меньше каналов ради большей частоты данных.</translation>
    </message>
    <message>
        <source>Frequency</source>
        <translation>Частота</translation>
    </message>
    <message>
        <source>Names</source>
        <translation>Названия</translation>
    </message>
    <message>
        <source>channels</source>
        <translation>каналов</translation>
    </message>
    <message>
        <source>channel</source>
        <translation>канал</translation>
    </message>
</context>
<context>
    <name>DataCategory</name>
    <message>
        <source>Storage time and 'Data grab mode'</source>
        <translation>Время хранения и 'Data grab mode'</translation>
    </message>
    <message>
        <source>Filters</source>
        <translation>Фильтры</translation>
    </message>
    <message>
        <source>Data samples</source>
        <translation>Отсчёты данных</translation>
    </message>
    <message>
        <source>Spectrum</source>
        <translation>Спектр</translation>
    </message>
    <message>
        <source>Rhythms</source>
        <translation>Ритмы</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Запись</translation>
    </message>
    <message>
        <source>Spectrum is calculated via FFT of the filtered data. The dimension is in uV</source>
        <translation>Спектр вычисляется быстрым преобразованием Фурье отфильтрованных данных. Размерность - мкВ</translation>
    </message>
    <message>
        <source>Original data from the device is processing by several filters:</source>
        <translation>Исходные данные устройства обрабатываются несколькими фильтрами:</translation>
    </message>
    <message>
        <source>If a filter value is &quot;0&quot; - it is turned off.</source>
        <translation>Если значение фильтра &quot;0&quot; - фильтр выключен.</translation>
    </message>
</context>
<context>
    <name>BCICategory</name>
    <message>
        <source>Meditation</source>
        <translation>Медитация</translation>
    </message>
    <message>
        <source>Concentration</source>
        <translation>Концентрация</translation>
    </message>
    <message>
        <source>Mental states</source>
        <translation>Ментальные состояния</translation>
    </message>
    <message>
        <source>Shorthand</source>
        <translation>Кратко</translation>
    </message>
    <message>
        <source>BCI: meditation, concentration, mental&amp;nbsp;states</source>
        <translation>BCI: медитация, концентрация, ментальные&amp;nbsp;состояния</translation>
    </message>
    <message>
        <source>Standard BCI modes in OrvexPro are:</source>
        <translation>Стандартные режимы BCI в OrvexPro:</translation>
    </message>
    <message>
        <source>Percentage of how much the user is relaxed, meditated (high alpha)</source>
        <translation>Насколько пользователь расслаблен, в процентах (высокий альфа-ритм)</translation>
    </message>
    <message>
        <source>Percentage of how much the user is focused</source>
        <translation>Насколько пользователь сосредоточен, в процентах</translation>
    </message>
</context>
<context>
    <name>MiscellaneousCategory</name>
    <message>
        <source>Miscellaneous</source>
        <translation>Разное</translation>
    </message>
</context>
<context>
    <name>APIReferenceBuilder</name>
    <message>
        <source>Arguments</source>
        <translation>Аргументы</translation>
    </message>
    <message>
        <source>Returns</source>
        <translation>Возвращает</translation>
    </message>
    <message>
        <source>Usage</source>
        <translation>Использование</translation>
    </message>
    <message>
        <source>or</source>
        <translation>или</translation>
    </message>
</context>
<context>
    <name>Help</name>
    <message>
        <source>Returns all available commands with their descriptions and arguments</source>
        <translation>Возвращает все доступные команды с описаниями и аргументами</translation>
    </message>
</context>
<context>
    <name>Version</name>
    <message>
        <source>Returns version of OrvexPro software</source>
        <translation>Возвращает версию программы OrvexPro</translation>
    </message>
    <message>
        <source>Application version</source>
        <translation>Версия приложения</translation>
    </message>
</context>
<context>
    <name>GetAllSettings</name>
    <message>
        <source>Get all the settings</source>
        <translation>Получить все настройки</translation>
    </message>
    <message>
        <source>Application settings</source>
        <translation>Настройки приложения</translation>
    </message>
    <message>
        <source>Virtual device settings</source>
        <translation>Настройки виртуального устройства</translation>
    </message>
</context>
<context>
    <name>GetSettings</name>
    <message>
        <source>Returns settings for a key</source>
        <translation>Возвращает значение настройки по ключу</translation>
    </message>
    <message>
        <source>Key for the value</source>
        <translation>Ключ для получения значения</translation>
    </message>
    <message>
        <source>Requested value</source>
        <translation>Значение настройки</translation>
    </message>
    <message>
        <source>This setting holds credentials and cannot be read through the API</source>
        <translation>Эта настройка содержит учётные данные и не может быть прочитана через API</translation>
    </message>
</context>
<context>
    <name>SetSettings</name>
    <message>
        <source>Sets the setting value by key</source>
        <translation>Устанавливает значение по ключу</translation>
    </message>
    <message>
        <source>Key for the value</source>
        <translation>Ключ для получения значения</translation>
    </message>
    <message>
        <source>New value</source>
        <translation>Новое значение</translation>
    </message>
    <message>
        <source>Provide 'key' and 'value'</source>
        <translation>Предоставьте &quot;ключ&quot; и &quot;значение&quot;</translation>
    </message>
</context>
<context>
    <name>Generic</name>
    <message>
        <source>e.g.</source>
        <translation>например</translation>
    </message>
</context>
<context>
    <name>Filesize</name>
    <message>
        <source>B</source>
        <translation>Б</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>Кб</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>Мб</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>Гб</translation>
    </message>
    <message>
        <source>TB</source>
        <translation>Тб</translation>
    </message>
</context>
<context>
    <name>Generic</name>
    <message>
        <source>Cannot start because</source>
        <translation>Открытие программы невозможно, так как</translation>
    </message>
    <message>
        <source>this app is already running</source>
        <translation>это приложение уже запущено</translation>
    </message>
    <message>
        <source>these apps are already running</source>
        <translation>эти приложения уже запущены</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Да</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>1.Common</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>2.DataProcessing</source>
        <translation>Обработка данных</translation>
    </message>
    <message>
        <source>3.UI</source>
        <translation>Отображение</translation>
    </message>
    <message>
        <source>4.Meditation</source>
        <translation>Медитация</translation>
    </message>
    <message>
        <source>5.Concentration</source>
        <translation>Концентрация</translation>
    </message>
    <message>
        <source>6.VirtualDevices</source>
        <translation>Виртуальные устройства</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>StartWithWindows</source>
        <translation>Запускать вместе с Windows</translation>
    </message>
    <message>
        <source>StartDeviceSearchOnStartup</source>
        <translation>Поиск устройств при запуске</translation>
    </message>
    <message>
        <source>AdvancedSettings</source>
        <translation>Расширенные настройки</translation>
    </message>
    <message>
        <source>HPF</source>
        <translation>ФВЧ</translation>
    </message>
    <message>
        <source>LPF</source>
        <translation>ФНЧ</translation>
    </message>
    <message>
        <source>BSF</source>
        <translation>ПФ</translation>
    </message>
    <message>
        <source>BSF2</source>
        <translation>ПФ2</translation>
    </message>
    <message>
        <source>HPFOrder</source>
        <translation>Порядок ФВЧ</translation>
    </message>
    <message>
        <source>LPFOrder</source>
        <translation>Порядок ФНЧ</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>Режим полного экрана</translation>
    </message>
    <message>
        <source>VisualYScale</source>
        <translation>Верт. масштаб сигнала</translation>
    </message>
    <message>
        <source>VisualXSeconds</source>
        <translation>Гор. масштаб сигнала</translation>
    </message>
    <message>
        <source>VisualYOfflineScaleMKVPerMM</source>
        <translation>Верт. масштаб сигнала (для EDF)</translation>
    </message>
    <message>
        <source>VisualXOfflineMMPerSecond</source>
        <translation>Гор. масштаб сигнала (для EDF)</translation>
    </message>
    <message>
        <source>VisualAntialiasing</source>
        <translation>Пиксельное сглаживание</translation>
    </message>
    <message>
        <source>VisualRawGraphicMode</source>
        <translation>Без графической апроксимации</translation>
    </message>
    <message>
        <source>CheckForNewVersion</source>
        <translation>Проверять наличие новой версии</translation>
    </message>
    <message>
        <source>ForcedVersionCheck</source>
        <translation>Принудительное предложение обновления</translation>
    </message>
    <message>
        <source>DeviceDebug</source>
        <translation>Включить отладочные устройства</translation>
    </message>
    <message>
        <source>RecordRawEDFAlongside</source>
        <translation>Доп. запись сырых данных (BDF)</translation>
    </message>
    <message>
        <source>RecordTDFAlongside</source>
        <translation>Доп. запись в формате текста (TDF)</translation>
    </message>
    <message>
        <source>ServiceAppMode</source>
        <translation>Сервисный режим приложения</translation>
    </message>
    <message>
        <source>SyncRecords</source>
        <translation>Синхронизация записей</translation>
    </message>
    <message>
        <source>MeditationChannels</source>
        <translation>Каналы</translation>
    </message>
    <message>
        <source>ConcentrationChannels</source>
        <translation>Каналы</translation>
    </message>
    <message>
        <source>MeditationLowThresholdHistory</source>
        <translation>История нижнего порога</translation>
    </message>
    <message>
        <source>ConcentrationLowThresholdHistory</source>
        <translation>История нижнего порога</translation>
    </message>
    <message>
        <source>MeditationTopThresholdHistory</source>
        <translation>История верхнего порога</translation>
    </message>
    <message>
        <source>ConcentrationTopThresholdHistory</source>
        <translation>История верхнего порога</translation>
    </message>
    <message>
        <source>MeditationSmoothing</source>
        <translation>Сглаживание медитации</translation>
    </message>
    <message>
        <source>ConcentrationSmoothing</source>
        <translation>Сглаживание концентрации</translation>
    </message>
    <message>
        <source>MeditationLimitTo100</source>
        <translation>Ограничить до 100%</translation>
    </message>
    <message>
        <source>ConcentrationLimitTo100</source>
        <translation>Ограничить до 100%</translation>
    </message>
    <message>
        <source>MeditationMinFrequency</source>
        <translation>Мин. частота</translation>
    </message>
    <message>
        <source>MeditationMaxFrequency</source>
        <translation>Макс. частота</translation>
    </message>
    <message>
        <source>SpectrumWindowSizeSeconds</source>
        <translation>Спектр: окно данных</translation>
    </message>
    <message>
        <source>SpectrumWindowOverlapSeconds</source>
        <translation>Спектр: шаг данных</translation>
    </message>
    <message>
        <source>SpectrumVisualAmplitude</source>
        <translation>Амплитуда спектра</translation>
    </message>
    <message>
        <source>SpectrumVisualRange</source>
        <translation>Предел отображения спектра</translation>
    </message>
    <message>
        <source>SpectrumVisualAutoAmplitude</source>
        <translation>Авто амплитуда спектра</translation>
    </message>
    <message>
        <source>SpectrumVisualSquared</source>
        <translation>Спектр в квадрате</translation>
    </message>
    <message>
        <source>SpectrumHammingWindowPercent</source>
        <translation>Спектр: окно Хэмминга</translation>
    </message>
    <message>
        <source>CustomAlgorithms</source>
        <translation>Пользовательские алгоритмы</translation>
    </message>
    <message>
        <source>AllowMultipleDevices</source>
        <translation>Режим нескольких устройств</translation>
    </message>
    <message>
        <source>MultipleDevices</source>
        <translation>Макс. нейрогарнитур</translation>
    </message>
    <message>
        <source>MentalStatesMax</source>
        <translation>Кол-во ментальных состояний</translation>
    </message>
    <message>
        <source>Scale</source>
        <translation>Масштаб</translation>
    </message>
    <message>
        <source>High pass filter</source>
        <translation>Фильтр высоких частот - пропускает составляющие сигнала выше указанной частоты</translation>
    </message>
    <message>
        <source>Low pass filter</source>
        <translation>Фильтр низких частот - пропускает составляющие сигнала ниже указанной частоты</translation>
    </message>
    <message>
        <source>Band stop filter</source>
        <translation>Полосный фильтр (режекторный) - подавляет выбранную частоту в сигнале</translation>
    </message>
    <message>
        <source>Secondary band stop filter</source>
        <translation>Второй полосный фильтр</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Гц</translation>
    </message>
    <message>
        <source>mkV/mm</source>
        <translation>мкВ/мм</translation>
    </message>
    <message>
        <source>mm/s</source>
        <translation>мм/c</translation>
    </message>
    <message>
        <source>s</source>
        <translation>с</translation>
    </message>
    <message>
        <source>uV</source>
        <translation>мкВ</translation>
    </message>
</context>
<context>
    <name>EDFReader</name>
    <message>
        <source>Hz</source>
        <translation>Гц</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Длительность</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Каналы</translation>
    </message>
    <message>
        <source>Sampling rate</source>
        <translation>Частота дискретизации</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Пациент</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Время начала</translation>
    </message>
</context>
<context>
    <name>OrvexLanguage</name>
    <message>
        <source>en_US</source>
        <translation>English</translation>
    </message>
    <message>
        <source>ru_RU</source>
        <translation>Русский</translation>
    </message>
</context>
<context>
    <name>Generic</name>
    <message>
        <source>Loading UI</source>
        <translation>Загрузка интерфейса</translation>
    </message>
    <message>
        <source>Updating UI</source>
        <translation>Обновление интерфейса</translation>
    </message>
    <message>
        <source>Updating music</source>
        <translation>Обновление музыки</translation>
    </message>
    <message>
        <source>Updating video</source>
        <translation>Обновление видео</translation>
    </message>
    <message>
        <source>Updating noise</source>
        <translation>Обновление шумов</translation>
    </message>
    <message>
        <source>Updating slides</source>
        <translation>Обновление слайдов</translation>
    </message>
</context>
<context>
    <name>OrvexModel</name>
    <message>
        <source>The processor</source>
        <translation>Процессор</translation>
    </message>
    <message>
        <source>has benchmark index</source>
        <translation>имеет индекс производительности</translation>
    </message>
    <message>
        <source>The least recommended benchmark index for CPUs is</source>
        <translation>Наименьший рекомендуемый индекс производительности процессора -</translation>
    </message>
    <message>
        <source>The graphics card</source>
        <translation>Графическая карта</translation>
    </message>
    <message>
        <source>The least recommended benchmark index for GPUs is</source>
        <translation>Наименьший рекомендуемый индекс производительности графической карты -</translation>
    </message>
    <message>
        <source>User experience on this equipment can be compromised.</source>
        <translation>Корректное поведение программы на текущем оборудовании может быть затруднено.</translation>
    </message>
    <message>
        <source>We suggest to upgrade your equipment or use another computer.</source>
        <translation>Рекомендуем обновить оборудование или использовать другой компьютер.</translation>
    </message>
    <message>
        <source>Equipment insufficient</source>
        <translation>Возможность некорректной работы</translation>
    </message>
    <message>
        <source>Do not show this message again</source>
        <translation>Не показывать это сообщение снова</translation>
    </message>
    <message>
        <source>New version</source>
        <translation>Новая версия</translation>
    </message>
    <message>
        <source>We recommend to upgrade to version</source>
        <translation>Рекомендуем обновить программу до версии</translation>
    </message>
    <message>
        <source>Current version</source>
        <translation>Текущая версия</translation>
    </message>
    <message>
        <source>is outdated.</source>
        <translation>является устаревшей.</translation>
    </message>
    <message>
        <source>Would you like to upgrade now?</source>
        <translation>Обновить сейчас?</translation>
    </message>
</context>
<context>
    <name>secondpage6</name>
    <message>
        <source>Loading</source>
        <translation>Загрузка</translation>
    </message>
    <message>
        <source>Failed to connect to the server</source>
        <translation>Ошибка подключения к серверу</translation>
    </message>
    <message>
        <source>Check your internet connection</source>
        <translation>Проверьте соединение с интернетом</translation>
    </message>
    <message>
        <source>Reconnecting</source>
        <translation>Переподключение</translation>
    </message>
    <message>
        <source>Return</source>
        <translation>Назад</translation>
    </message>
</context>
<context>
    <name>BackEnd</name>
    <message>
        <source>Download</source>
        <translation>Скачать</translation>
    </message>
</context>
</TS>
